#include "com_devices.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

std::string ComDevicePath(int portNumber)
{
    const std::string variable = "RELAYCARD_COM" + std::to_string(portNumber);
    if (const char* override = std::getenv(variable.c_str()); override && *override)
        return override;
    if (portNumber < 1 || portNumber > 12)
        return {};
    static const char* const families[] = {"/dev/ttyS", "/dev/ttyUSB", "/dev/ttyACM"};
    const int index = portNumber - 1;
    return families[index / 4] + std::to_string(index % 4);
}

std::string OpenErrorText(const std::string& device, int error)
{
    const std::string name = device.empty() ? std::string("(no device)") : device;
    switch (error) {
    case EACCES:
    case EPERM:
        return "permission denied on " + name +
               ": add your user to the 'dialout' group (then log in again)";
    case EBUSY:
    case EWOULDBLOCK:
        return name + " is busy: another program holds it open";
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return "no such device: " + name;
    case ENOTTY:
    case EINVAL:
        return name + " is not a serial port, or refused the line settings";
    case 0:
        return "cannot open " + name;
    }
    return "cannot open " + name + ": " + std::strerror(error);
}
