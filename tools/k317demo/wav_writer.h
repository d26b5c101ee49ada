#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// A mono 16-bit PCM WAV file, written as samples arrive; the header's sizes are filled in
// when the file is closed.
class WavWriter {
public:
    WavWriter(const std::string& path, uint32_t sampleRate);
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    bool IsOpen() const { return m_file != nullptr; }
    // Appends samples of full scale 1.0, clipped to the 16-bit range.
    void Write(const float* samples, uint32_t count);
    // Completes the header; false when anything could not be written.
    bool Close();
    uint64_t SampleCount() const { return m_samples; }

private:
    void WriteHeader(uint32_t dataBytes);

    FILE* m_file;
    uint32_t m_sampleRate;
    uint64_t m_samples = 0;
    bool m_failed = false;
};
