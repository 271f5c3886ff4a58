// The serial port on Windows: a comm handle whose time-outs do the waiting.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "deadline.h"
#include "link_port.h"
#include "transports.h"
#include "port_address.h"
#include "win32_text.h"

namespace {

bool SupportedBaud(int baud)
{
    for (int rate : {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400})
        if (rate == baud)
            return true;
    return false;
}

OpenFailure FailureOf(DWORD error)
{
    OpenFailureKind kind = OpenFailureKind::Other;
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        kind = OpenFailureKind::Missing;
        break;
    // A COM port held by another program answers "access denied".
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        kind = OpenFailureKind::Busy;
        break;
    }
    return {kind, SystemMessage(error)};
}

// Errors of a transfer that mean the device itself went away (a USB adapter
// pulled out, a hang-up), not a moment's trouble.
bool DeviceGone(DWORD error)
{
    switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_BAD_COMMAND:
    case ERROR_NOT_READY:
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_OPERATION_ABORTED:
    case ERROR_GEN_FAILURE:  // usbser.sys and CH340 drivers once the device is gone
        return true;
    }
    return false;
}

// 8N1 at the given rate, no flow control of any kind, DTR low, RTS high.
void SetLineFormat(DCB& dcb, int baud)
{
    dcb.BaudRate = static_cast<DWORD>(baud);
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    // Unused with fOutX/fInX off, but SetCommState refuses a DCB whose two
    // characters are equal, as some drivers leave them.
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
}

// Total time-out of `count` bytes as the driver computes it: count x multiplier + constant.
void SplitTimeout(int count, int timeoutMs, DWORD& multiplier, DWORD& constant)
{
    const int perByte = count > 0 ? timeoutMs / count : 0;
    multiplier = static_cast<DWORD>(perByte > 0 ? perByte : 0);
    const int rest = timeoutMs - perByte * count;
    constant = static_cast<DWORD>(rest > 0 ? rest : 0);
}

class Win32SerialPort final : public LinkPort {
public:
    Win32SerialPort(HANDLE handle, const COMMTIMEOUTS& timeouts) : handle_(handle), timeouts_(timeouts) {}
    ~Win32SerialPort() override { CloseHandle(handle_); }

    PortIo read(std::uint8_t* dest, int wanted, int timeoutMs, int& got) override
    {
        got = 0;
        COMMTIMEOUTS timeouts = timeouts_;
        SplitTimeout(wanted, timeoutMs, timeouts.ReadTotalTimeoutMultiplier, timeouts.ReadTotalTimeoutConstant);
        // All read time-outs zero would wait for ever; MAXDWORD alone returns at once.
        timeouts.ReadIntervalTimeout =
            timeouts.ReadTotalTimeoutMultiplier == 0 && timeouts.ReadTotalTimeoutConstant == 0 ? MAXDWORD : 0;
        setTimeouts(timeouts);
        DWORD received = 0;
        const BOOL ok = ReadFile(handle_, dest, static_cast<DWORD>(wanted), &received, nullptr);
        got = static_cast<int>(received);
        if (!ok)
            return DeviceGone(GetLastError()) ? PortIo::Gone : PortIo::Ok;
        // A short read is the usual answer of a quiet line, but also all a
        // hung-up line gives: ask the driver whether the device is still there.
        return got < wanted ? probe() : PortIo::Ok;
    }

    PortIo write(const std::uint8_t* bytes, int count, int timeoutMs) override
    {
        const auto deadline = DeadlineIn(timeoutMs);
        COMMTIMEOUTS timeouts = timeouts_;
        SplitTimeout(count, timeoutMs, timeouts.WriteTotalTimeoutMultiplier, timeouts.WriteTotalTimeoutConstant);
        setTimeouts(timeouts);
        DWORD written = 0;
        if (!WriteFile(handle_, bytes, static_cast<DWORD>(count), &written, nullptr))
            return DeviceGone(GetLastError()) ? PortIo::Gone : PortIo::Ok;
        return waitTransmitted(deadline);
    }

    void clearDtr() override
    {
        // Refused by some drivers (and by Wine on a pty); DTR is already off
        // through the line settings, so that is no failure.
        EscapeCommFunction(handle_, CLRDTR);
    }

private:
    void setTimeouts(const COMMTIMEOUTS& timeouts)
    {
        if (timeouts.ReadIntervalTimeout == timeouts_.ReadIntervalTimeout &&
            timeouts.ReadTotalTimeoutMultiplier == timeouts_.ReadTotalTimeoutMultiplier &&
            timeouts.ReadTotalTimeoutConstant == timeouts_.ReadTotalTimeoutConstant &&
            timeouts.WriteTotalTimeoutMultiplier == timeouts_.WriteTotalTimeoutMultiplier &&
            timeouts.WriteTotalTimeoutConstant == timeouts_.WriteTotalTimeoutConstant)
            return;
        COMMTIMEOUTS copy = timeouts;
        if (SetCommTimeouts(handle_, &copy))
            timeouts_ = timeouts;
    }

    PortIo probe()
    {
        DWORD errors = 0;
        COMSTAT status{};
        if (!ClearCommError(handle_, &errors, &status) && DeviceGone(GetLastError()))
            return PortIo::Gone;
        return PortIo::Ok;
    }

    // WriteFile may return while the driver still holds bytes; the card's
    // reply time starts when they have left, so wait for the output queue to
    // empty. Polled rather than FlushFileBuffers, which has no time limit.
    PortIo waitTransmitted(Clock::time_point deadline)
    {
        for (;;) {
            DWORD errors = 0;
            COMSTAT status{};
            if (!ClearCommError(handle_, &errors, &status))
                return DeviceGone(GetLastError()) ? PortIo::Gone : PortIo::Ok;
            if (status.cbOutQue == 0 || Clock::now() >= deadline)
                return PortIo::Ok;
            Sleep(1);
        }
    }

    HANDLE handle_;
    COMMTIMEOUTS timeouts_;  // as last set on the port
};

}  // namespace

std::unique_ptr<LinkPort> OpenSerialPort(const std::string& device, int baud, OpenFailure& failure)
{
    if (!SupportedBaud(baud)) {
        failure = {OpenFailureKind::Settings, "unsupported rate " + std::to_string(baud)};
        return nullptr;
    }
    std::wstring name;
    if (!Utf16(device, name)) {
        failure = {OpenFailureKind::Other, "the device name is not valid UTF-8"};
        return nullptr;
    }
    // Share mode 0: no other open of the port succeeds while we hold it.
    const HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        failure = FailureOf(GetLastError());
        return nullptr;
    }
    auto fail = [&](OpenFailure why) {
        CloseHandle(handle);
        failure = std::move(why);
        return nullptr;
    };
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handle, &dcb)) {
        // Error 1 from a device name that opened: a COM port mapped to a
        // device that is not there (Wine opens such a port, then refuses
        // every call). A file or a pipe is simply no serial port.
        const DWORD error = GetLastError();
        const DWORD type = GetFileType(handle);
        OpenFailure why = FailureOf(error);
        why.kind = error == ERROR_INVALID_FUNCTION && type != FILE_TYPE_DISK && type != FILE_TYPE_PIPE
                       ? OpenFailureKind::Missing
                       : OpenFailureKind::Settings;
        return fail(why);
    }
    SetLineFormat(dcb, baud);
    if (!SetCommState(handle, &dcb)) {
        OpenFailure why = FailureOf(GetLastError());
        why.kind = OpenFailureKind::Settings;
        return fail(why);
    }
    // Queues, purge and time-outs are requests a driver may round or refuse;
    // none of them fails the open.
    SetupComm(handle, 1024, 1024);
    PurgeComm(handle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = 0;
    timeouts.ReadTotalTimeoutMultiplier = 10;
    timeouts.ReadTotalTimeoutConstant = 0;
    timeouts.WriteTotalTimeoutMultiplier = 10;
    timeouts.WriteTotalTimeoutConstant = 0;
    COMMTIMEOUTS applied = timeouts;
    if (!SetCommTimeouts(handle, &applied))
        GetCommTimeouts(handle, &timeouts);  // keep what the port really has
    return std::make_unique<Win32SerialPort>(handle, timeouts);
}

std::string DefaultComDevice(int portNumber)
{
    if (portNumber < 1 || portNumber > ComPortCount)
        return {};
    // The device namespace names COM10 and above as well as COM1..9.
    return "\\\\.\\COM" + std::to_string(portNumber);
}

std::string PermissionAdvice(const std::string& /*device*/)
{
    return "Windows refused access to the port; close the program that uses it, or ask an administrator";
}
