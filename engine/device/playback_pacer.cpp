/*
 * Converts performance-counter ticks to sample credit, kept as a double so that fractions of a
 * sample carry over.
 */
#include "engine/device/playback_pacer.h"

PlaybackPacer::PlaybackPacer(uint32_t blockSamples, uint32_t sampleRate)
    : m_blockSamples(blockSamples), m_rate(sampleRate), m_credit(blockSamples), m_last(Now()) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    m_frequency = static_cast<double>(frequency.QuadPart);
}

void PlaybackPacer::Accrue() {
    const LONGLONG now = Now();
    // At 48000 samples per second, 10 ms of ticks earns 480.
    m_credit += m_rate * (static_cast<double>(now - m_last) / m_frequency);
    m_last = now;
}

LONGLONG PlaybackPacer::Now() {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return counter.QuadPart;
}
