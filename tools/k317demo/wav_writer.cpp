/*
 * Turns float samples into 16-bit PCM behind a 44-byte header that is written twice: with a data
 * size of zero on opening, to hold its place, and with the final sizes on closing. A failed write
 * in between sticks in m_failed until Close reports it.
 */
#include "tools/k317demo/wav_writer.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Lowest byte first: 48000 (0xBB80) in 4 bytes becomes 80 BB 00 00.
void PutLittleEndian(std::vector<unsigned char>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
    }
}

} // namespace

WavWriter::WavWriter(const std::string& path, uint32_t sampleRate)
    : m_file(std::fopen(path.c_str(), "wb")), m_sampleRate(sampleRate) {
    if (m_file != nullptr) {
        WriteHeader(0);
    }
}

WavWriter::~WavWriter() {
    Close();
}

void WavWriter::WriteHeader(uint32_t dataBytes) {
    std::vector<unsigned char> header;
    header.insert(header.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out the first 8 bytes of the file: 44 - 8 = 36, plus the data.
    PutLittleEndian(header, 36 + dataBytes, 4);
    header.insert(header.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    PutLittleEndian(header, 16, 4); // format chunk size
    PutLittleEndian(header, 1, 2);  // PCM
    PutLittleEndian(header, 1, 2);  // mono
    PutLittleEndian(header, m_sampleRate, 4);
    PutLittleEndian(header, m_sampleRate * 2, 4); // bytes per second
    PutLittleEndian(header, 2, 2);                // bytes per frame
    PutLittleEndian(header, 16, 2);               // bits per sample
    header.insert(header.end(), {'d', 'a', 't', 'a'});
    PutLittleEndian(header, dataBytes, 4);
    m_failed |= std::fwrite(header.data(), 1, header.size(), m_file) != header.size();
}

void WavWriter::Write(const float* samples, uint32_t count) {
    if (m_file == nullptr) {
        return;
    }
    std::vector<int16_t> pcm(count);
    for (uint32_t i = 0; i < count; ++i) {
        // Clamping first keeps the product within int16_t: 2.0 gives 32767 and -1.0 gives -32767.
        pcm[i] = static_cast<int16_t>(std::lrint(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f));
    }
    m_failed |= std::fwrite(pcm.data(), sizeof(int16_t), count, m_file) != count;
    m_samples += count;
}

bool WavWriter::Close() {
    if (m_file == nullptr) {
        return !m_failed;
    }
    // Two bytes per sample; the cap keeps 36 + dataBytes within the header's 32-bit field.
    const uint64_t dataBytes = std::min<uint64_t>(m_samples * 2, 0xFFFFFFFFu - 36);
    m_failed |= std::fseek(m_file, 0, SEEK_SET) != 0;
    WriteHeader(static_cast<uint32_t>(dataBytes));
    m_failed |= std::fclose(m_file) != 0;
    // Lets the destructor call Close again after an explicit one, which then just returns the same
    // result.
    m_file = nullptr;
    return !m_failed;
}
