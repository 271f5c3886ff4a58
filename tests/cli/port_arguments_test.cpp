// --port and --ports-from: ports given twice, whatever their spelling, and
// the ports file.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "port_arguments.h"
#include "scratch.h"

namespace {

TEST(CliPortsGivenTwice, AreFoundWhateverTheirSpelling)
{
    setenv("RELAYCARD_COM3", "/dev/relaycard-test-tty", 1);
    auto choices = [](std::vector<std::string> names) {
        std::vector<PortAddress> ports;
        std::string problem;
        for (const auto& name : names)
            ports.push_back(*PortAddress::Parse(name, problem));
        return ports;
    };
    EXPECT_EQ("", RepeatedPort(choices({"COM1", "COM2", "/dev/ttyS2", "ttyUSB0"})));
    EXPECT_EQ("COM1 and /dev/ttyS0 are the same port (/dev/ttyS0)", RepeatedPort(choices({"COM1", "/dev/ttyS0"})));
    EXPECT_EQ("COM5 and ttyUSB0 are the same port (/dev/ttyUSB0)", RepeatedPort(choices({"COM5", "ttyUSB0"})));
    EXPECT_EQ("COM3 and /dev/relaycard-test-tty are the same port (/dev/relaycard-test-tty)",
              RepeatedPort(choices({"COM3", "/dev/relaycard-test-tty"})));
    EXPECT_EQ("COM2 is given twice", RepeatedPort(choices({"COM2", "COM4", "COM2"})));
    unsetenv("RELAYCARD_COM3");
}

TEST(CliPortsFile, OnePortALineCommentsAndBlanksSkipped)
{
    const scratch::Folder folder("ports-file");
    const std::string path = folder / "ports";
    std::ofstream(path) << "# row A\nCOM1\n\n  /dev/ttyUSB0  \r\n\t# off for repair: COM3\nttyACM0";
    std::vector<std::string> names;
    EXPECT_EQ("", ReadPortsFile(path, names));
    EXPECT_EQ((std::vector<std::string>{"COM1", "/dev/ttyUSB0", "ttyACM0"}), names);
    std::remove(path.c_str());
    names.clear();
    EXPECT_NE(std::string::npos, ReadPortsFile(path, names).find("cannot read"));
}

// Files that are not a plain list: each read to a bound, refused with its
// line, or taken with what an editor added dropped; what is not a regular
// file is refused without waiting on it (a FIFO would block its open).
TEST(CliPortsFile, HostileFilesAreBoundedAndRefusedByLine)
{
    const scratch::Folder folder("ports-file");
    const struct {
        const char* name;
        std::string text;  // written to a file; empty: read `path`
        std::string path;
        std::vector<std::string> names;
        std::string refusal;  // after the path; empty when read
    } cases[] = {
        {"a UTF-8 byte order mark", "\xEF\xBB\xBF" "COM1\nCOM2\n", "", {"COM1", "COM2"}, ""},
        {"a NUL inside a name", std::string("COM1\nCO\0M2\n", 10), "", {}, ":2: a NUL byte"},
        {"a file past the bound", std::string(PortsFileLimit, '#') + "\nCOM1\n", "", {}, ": larger than 1 MiB"},
        {"a device without end", "", "/dev/zero", {}, ": not a regular file"},
        {"a FIFO nothing writes to", "", folder / "fifo", {}, ": not a regular file"},
        {"a folder", "", folder.path(), {}, ": is a directory"},
    };
    ASSERT_EQ(0, mkfifo((folder / "fifo").c_str(), 0600));
    for (const auto& c : cases) {
        std::string path = c.path;
        if (path.empty()) {
            path = folder / "ports";
            std::ofstream(path, std::ios::binary) << c.text;
        }
        std::vector<std::string> names;
        const std::string failure = ReadPortsFile(path, names);
        if (c.refusal.empty()) {
            EXPECT_EQ("", failure) << c.name;
            EXPECT_EQ(c.names, names) << c.name;
        } else {
            EXPECT_EQ(0u, failure.find(path + c.refusal)) << c.name << ": " << failure;
        }
    }
}

}  // namespace
