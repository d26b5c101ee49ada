// Paces DDC1 playback at the stream's sample rate by the performance counter: every elapsed
// second earns `rate` samples of credit and each block played spends its size, so blocks leave
// at the average rate of the stream however the waits between them fall.
#pragma once

#include <windows.h>

#include <cstdint>

class PlaybackPacer {
public:
    // Starts with the credit of one block, so that the first block plays at once.
    PlaybackPacer(uint32_t blockSamples, uint32_t sampleRate);

    bool CanPlay() const { return m_credit >= m_blockSamples; }
    void Spend() { m_credit -= m_blockSamples; }
    // Adds the credit of the time since the last call (or since Restart).
    void Accrue();
    // Forgets the time since the last call: a pause earns nothing.
    void Restart() { m_last = Now(); }

private:
    static LONGLONG Now();

    double m_blockSamples;
    double m_rate;
    double m_frequency;
    double m_credit;
    LONGLONG m_last;
};
