// relaycard-cli.exe run as a program, on COM ports that Wine maps to Linux
// card simulators (test_ports.h).
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "card_record.h"
#include "exit_codes.h"
#include "run_process_win32.h"
#include "settings_document.h"
#include "test_ports.h"
#include "win32_text.h"

namespace {

std::string Com(int number) { return "COM" + std::to_string(number); }

// The console turns "\n" into "\r\n"; compare lines as written.
std::string Lines(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

ProcessResult RunCli(std::vector<std::string> args)
{
    args.insert(args.begin(), RELAYCARD_CLI_RELATIVE);
    ProcessResult result = RunProcess(args);
    result.out = Lines(result.out);
    result.err = Lines(result.err);
    return result;
}

class CliFile : public ::testing::Test {
protected:
    std::string write(const std::string& text)
    {
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        path_ = std::string(temp) + "relaycard-cli-test.json";
        std::ofstream(path_, std::ios::binary) << text;
        return path_;
    }
    void TearDown() override
    {
        if (!path_.empty())
            DeleteFileA(path_.c_str());
    }

private:
    std::string path_;
};

TEST(WinCli, PollPrintsTheCardsSettings)
{
    const ProcessResult json = RunCli({"--port", Com(TestPort::Card), "poll", "--json"});
    ASSERT_EQ(ExitSuccess, json.status) << json.err;
    EXPECT_EQ("ok: POLLING SUCCESS\n", json.err);
    EXPECT_EQ(SettingsToJson(CardRecord()), nlohmann::ordered_json::parse(json.out));

    // The same port by its device name, with every frame traced.
    const ProcessResult text = RunCli({"--trace", "--port", "\\\\.\\" + Com(TestPort::TextOnly), "poll"});
    ASSERT_EQ(ExitSuccess, text.status) << text.err;
    EXPECT_NE(std::string::npos, text.out.find("Input Signal Confirm:")) << text.out;
    EXPECT_NE(std::string::npos, text.err.find(" TX 7E 30 30 50 30 30 33 41 4C 4C\n")) << text.err;
    EXPECT_NE(std::string::npos, text.err.find(" RX 7E ")) << text.err;
}

// Windows numbers each new USB adapter past COM12; --port takes any COM
// number up to COM256 and opens \\.\COM<n>. A failure names that device.
TEST(WinCli, PollsAPortNumberedAboveTwelve)
{
    const ProcessResult poll = RunCli({"--port", Com(TestPort::AboveTwelve), "poll", "--json"});
    ASSERT_EQ(ExitSuccess, poll.status) << poll.err;
    EXPECT_EQ("ok: POLLING SUCCESS\n", poll.err);
    EXPECT_EQ(SettingsToJson(CardRecord()), nlohmann::ordered_json::parse(poll.out));

    const ProcessResult unmapped = RunCli({"--port", "COM200", "poll"});
    EXPECT_EQ(ExitOpenFailed, unmapped.status) << unmapped.err;
    EXPECT_NE(std::string::npos, unmapped.err.find("\\\\.\\COM200")) << unmapped.err;
}

// poll --json, an edit, update FILE, poll again: the card holds the edit, by
// text and by the Modbus fallback.
TEST_F(CliFile, PollEditUpdateRoundTrip)
{
    for (int com : {TestPort::CliWritable, TestPort::ModbusOnly}) {
        SCOPED_TRACE(Com(com));
        const ProcessResult before = RunCli({"--port", Com(com), "poll", "--json"});
        ASSERT_EQ(ExitSuccess, before.status) << before.err;
        auto document = nlohmann::ordered_json::parse(before.out);
        const int delay = document["shutdown_delay"] == 4321 ? 321 : 4321;
        document["shutdown_delay"] = delay;
        document["relay2"]["contact"] = document["relay2"]["contact"] == "Normal Open" ? "Normal Close" : "Normal Open";
        const std::string path = write(document.dump(2));

        const ProcessResult update = RunCli({"--port", Com(com), "update", path});
        ASSERT_EQ(ExitSuccess, update.status) << update.err;
        EXPECT_EQ("ok: UPDATE SUCCESS\n", update.err);

        const ProcessResult after = RunCli({"--port", Com(com), "poll", "--json"});
        ASSERT_EQ(ExitSuccess, after.status) << after.err;
        EXPECT_EQ(document, nlohmann::ordered_json::parse(after.out));
    }
}

// --ports-from takes its file name in UTF-8 and opens it by its wide name,
// so letters beyond the ANSI code page reach the file.
TEST(WinCli, PortsFromAFileWithANameBeyondTheCodePage)
{
    wchar_t temp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    const std::wstring wide = std::wstring(temp) + L"relaycard-ports-\u03a9-\u8a08.txt";
    std::ofstream(std::filesystem::path(wide)) << "# the card\n" << Com(TestPort::Card) << "\n";
    const ProcessResult r = RunCli({"--ports-from", Utf8(wide.c_str()), "poll"});
    DeleteFileW(wide.c_str());
    EXPECT_EQ(ExitSuccess, r.status) << r.err;
    EXPECT_EQ(Com(TestPort::Card) + ": ok: POLLING SUCCESS\n", r.err);
}

TEST_F(CliFile, ExitStatusNamesTheFailure)
{
    auto outOfRange = SettingsToJson(CardRecord());
    outOfRange["shutdown_delay"] = 10000;
    const std::string refused = write(outOfRange.dump());
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string said;  // in stderr
    };
    const Case cases[] = {
        {"no reply", {"--port", Com(TestPort::Silent), "poll"}, ExitNoReply, "failed: No data Return! (\\\\.\\" + Com(TestPort::Silent) + ")\n"},
        {"device absent", {"--port", Com(TestPort::Missing), "poll"}, ExitOpenFailed, "no such device: \\\\.\\" + Com(TestPort::Missing) + "\n"},
        {"no such COM number", {"--port", "COM257", "poll"}, ExitBadInput, "COM257"},
        {"file refused", {"--port", Com(TestPort::Card), "update", refused}, ExitBadInput, "shutdown_delay: 10000 is out of range"},
        {"file missing", {"--port", Com(TestPort::Card), "update", "C:\\no-such-folder\\x.json"}, ExitBadInput,
         "cannot read"},
        // Taken (TLS is built in) and tried: nothing listens on the discard
        // port. scripts/test-windows-tls.sh runs TLS against ser2net.
        {"TLS port", {"--port", "rfc2217+tls://127.0.0.1:9", "poll"}, ExitOpenFailed,
         "rfc2217+tls://127.0.0.1:9: connection refused: nothing listens there"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult r = RunCli(c.args);
        EXPECT_EQ(c.status, r.status) << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.said)) << r.err;
        EXPECT_EQ("", r.out);
    }
}

}  // namespace
