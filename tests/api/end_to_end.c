/* An application in C of the public header and libK317API.so alone: it receives from the
 * simulated receiver in CW mode and checks, from its callbacks, the DDC1 blocks, DDC2 at the
 * DDC2 rate and audio at 48,000 samples per second. Each stream's rate shows in where the
 * simulator's carriers land in its spectrum: 1,000 Hz above the tuned frequency in DDC1 and
 * DDC2, and the tuned carrier as the 800 Hz CW tone in the audio. */
#include <K317API.h>

#include <math.h>
#include <stdatomic.h>
#include <stdio.h>
#include <string.h>

enum {
    kDdc1Type = 9, /* 200,000 samples per second, 32 bits */
    kDdc1Rate = 200000,
    kDdc2Rate = 80000, /* made from DDC1 by resampling */
    kDdc1Block = kDdc1Rate / 50,
    kDdc2Block = kDdc2Rate / 50,
    kAudioBlock = 1024,
    kAudioRate = 48000,
    kSettle = kAudioRate / 2, /* audio before the filters have settled */
    kAudioKept = kAudioRate / 10,
};

typedef struct {
    atomic_uint ddc1Blocks, ddc2Blocks, audioSamples;
    atomic_uint badDdc1Blocks, badDdc2Blocks, badAudioBlocks;
    float ddc1[2 * kDdc1Block]; /* one DDC1 block, as floats of full scale 1 */
    float ddc2[2 * kDdc2Block]; /* one DDC2 block after the start */
    float audio[kAudioKept];    /* audio after kSettle samples */
} Reception;

static int failures = 0;

static void Expect(int condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "end_to_end: FAILED: %s\n", what);
        ++failures;
    }
}

static void WINAPI OnDDC1(void* buffer, uint32_t samples, uint32_t bits, DWORD_PTR context) {
    Reception* r = (Reception*)context;
    if (samples != kDdc1Block || bits != 32) {
        atomic_fetch_add(&r->badDdc1Blocks, 1);
        return;
    }
    if (atomic_fetch_add(&r->ddc1Blocks, 1) == 4) {
        const int32_t* iq = (const int32_t*)buffer;
        for (int i = 0; i < 2 * kDdc1Block; ++i) {
            r->ddc1[i] = (float)(iq[i] / 2147483648.0);
        }
    }
}

static void WINAPI OnDDC2(float* buffer, uint32_t samples, DWORD_PTR context) {
    Reception* r = (Reception*)context;
    if (samples != kDdc2Block) {
        atomic_fetch_add(&r->badDdc2Blocks, 1);
        return;
    }
    if (atomic_fetch_add(&r->ddc2Blocks, 1) == 10) {
        memcpy(r->ddc2, buffer, sizeof(r->ddc2));
    }
}

static void WINAPI OnAudio(uint32_t type, float* buffer, uint32_t samples, DWORD_PTR context) {
    Reception* r = (Reception*)context;
    if (samples != kAudioBlock || type > 2) {
        atomic_fetch_add(&r->badAudioBlocks, 1);
        return;
    }
    if (type != 0) {
        return;
    }
    const unsigned start = atomic_fetch_add(&r->audioSamples, samples);
    for (unsigned i = 0; i < samples; ++i) {
        const unsigned at = start + i;
        if (at >= kSettle && at < kSettle + kAudioKept) {
            r->audio[at - kSettle] = buffer[i];
        }
    }
}

/* Power of a block at `frequency`: complex samples (I, Q pairs) when `complex`, else real. */
static double PowerAt(const float* x, int n, int complex, double frequency, double rate) {
    double re = 0, im = 0;
    for (int k = 0; k < n; ++k) {
        const double angle = -2 * 3.14159265358979323846 * frequency * k / rate;
        const double xi = complex ? x[2 * k] : x[k], xq = complex ? x[2 * k + 1] : 0;
        re += xi * cos(angle) - xq * sin(angle);
        im += xi * sin(angle) + xq * cos(angle);
    }
    return re * re + im * im;
}

/* The tone at `tone` stands 30 dB above the spectrum 250 Hz to either side of it. */
static int ToneAt(const float* x, int n, int complex, double tone, double rate) {
    const double at = PowerAt(x, n, complex, tone, rate);
    return at > 1000 * PowerAt(x, n, complex, tone - 250, rate) &&
           at > 1000 * PowerAt(x, n, complex, tone + 250, rate);
}

static int Call(BOOL result, const char* what) {
    if (!result) {
        fprintf(stderr, "end_to_end: %s failed with error %u\n", what, GetLastError());
        ++failures;
    }
    return result;
}

static Reception reception;

int main(void) {
    const uint32_t device = OpenDevice(NULL);
    if (device == K317_INVALID_HANDLE) {
        fprintf(stderr, "end_to_end: OpenDevice failed with error %u\n", GetLastError());
        return 1;
    }
    /* The DRM status record of the public header is the size the library fills; outside DRM
     * mode it is all zeros. */
    DRMStatusW drm;
    memset(&drm, 0xAA, sizeof drm);
    if (Call(GetDemodulatorState(device, 5, &drm, sizeof drm), "GetDemodulatorState(5)")) {
        Expect(drm.Valid == 0 && drm.Text[0] == 0 && drm.Entries[3].Value == 0,
               "GetDemodulatorState(5) fills the whole DRMStatusW with zeros outside DRM mode");
    }
    const DeviceCallbacks callbacks = {OnDDC1, NULL, OnDDC2, NULL, OnAudio};
    DDCInfo ddc2;
    uint32_t ddc2Type = 0;
    if (Call(SetCallbacks(device, &callbacks, (DWORD_PTR)&reception), "SetCallbacks") &&
        Call(SetPower(device, TRUE), "SetPower") && Call(SetDDC1(device, kDdc1Type), "SetDDC1") &&
        Call(SetDemodulatorMode(device, 0), "SetDemodulatorMode") &&
        Call(SetDemodulatorFilterBandwidth(device, 500), "SetDemodulatorFilterBandwidth") &&
        Call(SetFrequency(device, 20000000), "SetFrequency") &&
        Call(GetDDC2(device, &ddc2Type, &ddc2), "GetDDC2") &&
        Call(StartDDC1(device, kDdc1Block), "StartDDC1") &&
        Call(StartDDC2(device, kDdc2Block), "StartDDC2") &&
        Call(StartAudio(device, kAudioBlock), "StartAudio")) {
        /* The simulator paces its blocks in real time; give up after 30 s. */
        for (int waited = 0;
             atomic_load(&reception.audioSamples) < kSettle + kAudioKept && waited < 3000;
             ++waited) {
            Sleep(10);
        }
        Call(StopDDC1(device), "StopDDC1");
        Expect(ddc2.SampleRate == kDdc2Rate, "GetDDC2 reports 80,000 samples per second");
        Expect(atomic_load(&reception.audioSamples) >= kSettle + kAudioKept,
               "audio arrives (30 s at most)");
        Expect(atomic_load(&reception.badDdc1Blocks) == 0, "DDC1 blocks of 4,000 32-bit samples");
        Expect(atomic_load(&reception.badDdc2Blocks) == 0, "DDC2 blocks of 1,600 samples");
        Expect(atomic_load(&reception.badAudioBlocks) == 0, "audio blocks of 1,024 samples");
        Expect(ToneAt(reception.ddc1, kDdc1Block, 1, 1000, kDdc1Rate),
               "DDC1 carries the carrier 1,000 Hz above the tuning at 200,000 samples/s");
        Expect(ToneAt(reception.ddc2, kDdc2Block, 1, 1000, kDdc2Rate),
               "DDC2 carries it at 80,000 samples/s");
        Expect(ToneAt(reception.audio, kAudioKept, 0, 800, kAudioRate),
               "the audio carries the CW tone at 800 Hz of 48,000 samples/s");
    }
    Call(CloseDevice(device), "CloseDevice");
    if (failures == 0) {
        printf("end_to_end: passed\n");
    }
    return failures == 0 ? 0 : 1;
}
