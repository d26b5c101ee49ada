// The receiver's demodulator operations: the mode, and the parameter and state codes, which the
// demodulator checks itself. Changes and state reads take the channel lock against the
// processing thread; the getters of stored values read single fields without it.
#include "engine/device/channel_settings.h"
#include "engine/device/device.h"
#include "engine/device/operation_result.h"

namespace {

BOOL Result(DWORD error) {
    return error == ERROR_SUCCESS ? Succeed() : Fail(error);
}

// The frame of the code operations: an open receiver and a buffer before the demodulator
// looks at the code and the size.
template <typename Call>
BOOL CodeOperation(bool open, const void* buffer, Call call) {
    if (!open) {
        return FALSE;
    }
    if (buffer == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    return Result(call());
}

} // namespace

BOOL WINAPI CDevice::SetDemodulatorMode(uint32_t Mode) {
    if (!RequireOpen()) {
        return FALSE;
    }
    CDemodulator& demodulator = m_channel.Demodulator;
    if (Mode == demodulator.GetMode()) {
        return Succeed();
    }
    ChannelLock hold(m_channel);
    if (!demodulator.SetMode(Mode)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    // The sideband modes place the demodulator filter on one side.
    m_channel.UpdateOscillators();
    return Succeed();
}

BOOL WINAPI CDevice::GetDemodulatorMode(uint32_t* Mode) {
    return RequireOpen() && Report(Mode, m_channel.Demodulator.GetMode());
}

BOOL WINAPI CDevice::SetDemodulatorParam(uint32_t Code, void* Buffer, uint32_t Size) {
    return CodeOperation(RequireOpen(), Buffer, [&] {
        ChannelLock hold(m_channel);
        return m_channel.Demodulator.SetParam(Code, Buffer, Size);
    });
}

BOOL WINAPI CDevice::GetDemodulatorParam(uint32_t Code, void* Buffer, uint32_t Size) {
    return CodeOperation(RequireOpen(), Buffer,
                         [&] { return m_channel.Demodulator.GetParam(Code, Buffer, Size); });
}

BOOL WINAPI CDevice::GetDemodulatorState(uint32_t Code, void* Buffer, uint32_t Size) {
    return CodeOperation(RequireOpen(), Buffer, [&] {
        ChannelLock hold(m_channel);
        return m_channel.Demodulator.GetState(Code, Buffer, Size);
    });
}
