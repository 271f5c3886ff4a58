// The window's parts that need no widget: the port list's model, what the
// card is known to hold, and the activity log's store.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include <QPlainTextEdit>

#include "activity_log.h"
#include "activity_log_window.h"
#include "card_knowledge.h"
#include "card_record.h"
#include "port_choices.h"
#include "scratch.h"
#include "trace_lines.h"

namespace {

std::vector<std::string> Texts(const PortChoices& choices)
{
    std::vector<std::string> texts;
    for (const PortChoice& item : choices.items())
        texts.push_back(item.text);
    return texts;
}

}  // namespace

TEST(PortChoices, ComItemsSayWhichDeviceTheyOpenAndWhetherItIsThere)
{
    setenv("RELAYCARD_COM1", "/dev/null", 1);
    setenv("RELAYCARD_COM2", "/nonexistent/relaycard-port", 1);
    PortChoices choices(12);
    unsetenv("RELAYCARD_COM1");
    unsetenv("RELAYCARD_COM2");
    EXPECT_EQ(choices.items()[0].tip, "Opens /dev/null");
    EXPECT_EQ(choices.items()[1].tip, "Opens /nonexistent/relaycard-port (not present)");
    // The predicate decides, not the name: a listed device counts as there.
    PortChoices listed(12, [](const std::string& device) { return device == PortAddress::Com(3).device(); });
    EXPECT_EQ(listed.items()[2].tip, "Opens " + PortAddress::Com(3).device());
    EXPECT_EQ(listed.items()[3].tip, "Opens " + PortAddress::Com(4).device() + " (not present)");
    // The name the system gives a listed port follows, as Device Manager shows it.
    SerialPortInfo named;
    named.device = PortAddress::Com(3).device();
    named.friendlyName = "USB Serial Port (COM3)";
    listed.refresh({named}, std::nullopt);
    EXPECT_EQ(listed.items()[2].tip, "Opens " + PortAddress::Com(3).device() + "\nUSB Serial Port (COM3)");
    EXPECT_EQ(listed.items()[3].tip, "Opens " + PortAddress::Com(4).device() + " (not present)");
    // A port this machine uses itself (its console, a session's terminal) says why.
    named.inUse = "it is this machine's console (/sys/class/tty/console/active names ttyS2)";
    listed.refresh({named}, std::nullopt);
    EXPECT_EQ(listed.items()[2].inUse, named.inUse);
    EXPECT_EQ(listed.items()[2].tip, "Opens " + PortAddress::Com(3).device() + "\nUSB Serial Port (COM3)\n" +
                                         "Opened only when chosen: " + named.inUse);
    EXPECT_EQ(listed.inUse(PortAddress::Device(PortAddress::Com(3).device())), named.inUse);
    EXPECT_EQ(listed.items()[3].inUse, "");
    named.inUse.clear();
    // A port after the first twelve: its name, then the device.
    SerialPortInfo com40;
    com40.device = "/dev/ttyUSB3";
    com40.reachedBy(40);
    com40.friendlyName = "USB Serial Port (COM40)";
    listed.refresh({com40}, std::nullopt);
    EXPECT_EQ(listed.items()[12].text, "COM40");
    EXPECT_EQ(listed.items()[12].tip, "USB Serial Port (COM40)\n/dev/ttyUSB3");
}

TEST(PortChoices, SystemPortsOthersAndTheChosenPortEachOnceBeforeOther)
{
    PortChoices choices(12, [](const std::string&) { return true; });
    SerialPortInfo usb;
    usb.device = "/dev/ttyUSB0";
    usb.byId = "/dev/serial/by-id/usb-FTDI-if00";
    SerialPortInfo com15;
    com15.device = "/dev/ttyS14";
    com15.reachedBy(15);
    SerialPortInfo com3;  // reached by the third item already
    com3.device = "/dev/ttyS2";
    com3.reachedBy(3);
    const PortAddress pty = PortAddress::Device("/dev/pts/17");
    const PortAddress gone = PortAddress::Device("/dev/ttyACM3");

    EXPECT_EQ(choices.addOther(pty), 12);
    EXPECT_EQ(choices.addOther(pty), 12) << "given twice, listed once";
    choices.refresh({usb, com15, com3}, gone);

    std::vector<std::string> expected;
    for (int n = 1; n <= 12; ++n)
        expected.push_back("COM" + std::to_string(n));
    for (const char* more : {"ttyUSB0", "COM15", "/dev/pts/17", "/dev/ttyACM3", "Other..."})
        expected.push_back(more);
    EXPECT_EQ(Texts(choices), expected);
    // The whole path as the tip: the list is too narrow for it.
    EXPECT_EQ(choices.items()[12].tip, "/dev/serial/by-id/usb-FTDI-if00");
    EXPECT_EQ(choices.items()[14].tip, "/dev/pts/17");
    EXPECT_TRUE(choices.isOther(16));
    EXPECT_FALSE(choices.isOther(15));

    EXPECT_EQ(choices.indexOf(PortAddress::Com(15)), 13);
    EXPECT_EQ(choices.indexOf(PortAddress::Com(7)), 6);
    EXPECT_EQ(choices.indexOf(PortAddress::Device("/dev/ttyACM9")), -1);
    EXPECT_EQ(choices.addressAt(14).device(), "/dev/pts/17");
    EXPECT_EQ(choices.addressAt(16).name(), "COM1") << "Other... opens nothing of its own";
    EXPECT_EQ(choices.addressAt(-1).name(), "COM1");

    // Not chosen any more, the port the system lost goes; the other stays.
    choices.refresh({usb}, PortAddress::Com(1));
    EXPECT_EQ(choices.indexOf(gone), -1);
    EXPECT_EQ(choices.indexOf(pty), 13);
}

// A TLS port given through "Other..." warns in its tip, as the CLI warns on
// its error stream, when others than its owner may read the key.
TEST(PortChoices, AGivenTlsPortsTipWarnsOfAKeyOthersMayRead)
{
    scratch::Folder folder("tls-key");
    const std::string key = folder / "client.key";
    std::ofstream(key) << "not read\n";
    setenv("RELAYCARD_TLS_KEY", key.c_str(), 1);
    std::string problem;
    const auto port = PortAddress::Parse("rfc2217+tls://127.0.0.1:7000", problem);
    const auto plain = PortAddress::Parse("rfc2217://127.0.0.1:7001", problem);
    unsetenv("RELAYCARD_TLS_KEY");
    ASSERT_TRUE(port && plain) << problem;
    for (const mode_t mode : {0644, 0600}) {
        ASSERT_EQ(0, chmod(key.c_str(), mode));
        PortChoices choices(12, [](const std::string&) { return true; });
        const std::string tip = choices.items()[static_cast<std::size_t>(choices.addOther(*port))].tip;
        const std::string plainTip = choices.items()[static_cast<std::size_t>(choices.addOther(*plain))].tip;
        const bool warned = tip.find("can be read by other users (mode 0644); make it private: chmod 600 " + key) !=
                            std::string::npos;
        EXPECT_EQ(mode == 0644, warned) << tip;
        EXPECT_EQ(0u, tip.find(port->device())) << tip;
        EXPECT_EQ(plain->device(), plainTip);
    }
}

TEST(PortChoices, FindCardSearchesEachDeviceOnce)
{
    setenv("RELAYCARD_COM2", "/dev/pts/40", 1);
    PortChoices choices(12, [](const std::string&) { return true; });
    choices.addOther(PortAddress::Device("/dev/pts/40"));  // COM2's device again
    choices.addOther(PortAddress::Device("/dev/pts/41"));
    const std::vector<PortAddress> ports = choices.distinctPorts();
    unsetenv("RELAYCARD_COM2");
    std::vector<std::string> names;
    for (const PortAddress& port : ports)
        names.push_back(port.name());
    ASSERT_EQ(names.size(), 13u);
    EXPECT_EQ(names[1], "COM2");
    EXPECT_EQ(names.back(), "/dev/pts/41");
}

TEST(CardKnowledge, MarksOnlyWhatDiffersFromTheLastKnownCard)
{
    CardKnowledge knowledge;
    CardRecord shown;
    shown.selectPosition(CardList::RL2_Status, 6);
    const auto& all = AllSettingControls();
    ASSERT_EQ(all.size(), 9u + 2u + 32u);
    auto marked = [&] {
        std::vector<std::string> held;
        for (const SettingControl& control : all)
            if (std::string text = knowledge.heldWhereDiffers(shown, control); !text.empty())
                held.push_back(text);
        return held;
    };
    EXPECT_TRUE(marked().empty()) << "nothing is marked before the first read";

    knowledge.learnAll(CardRecord());  // the card's defaults
    EXPECT_EQ(marked(), std::vector<std::string>({"1:Power Fail"}));

    const struct {
        const char* what;
        std::function<void(CardRecord&)> change;
        std::string held;  // what the tip says the card holds; empty: no mark
    } rows[] = {
        {"a contact", [](CardRecord& r) { r.selectPosition(CardList::RL3_OpenClose, 1); }, "Normal Open"},
        {"nothing selected", [](CardRecord& r) { r.selectPosition(CardList::INPUT, -1); }, "Remote shutdown"},
        {"a hidden box", [](CardRecord& r) { r.setTicked(1, 9, true); }, "not ticked"},
        {"a shown box", [](CardRecord& r) { r.setTicked(0, 1, false); }, "ticked"},
        {"a time", [](CardRecord& r) { r.setEditText(CardEdit::SDDelaytime, "31"); }, "30"},
        {"the same time written otherwise", [](CardRecord& r) { r.setEditText(CardEdit::SDDelaytime, "030"); }, ""},
        {"an empty time", [](CardRecord& r) { r.setEditText(CardEdit::Signaltimesetting, ""); }, "3"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        shown = CardRecord();
        row.change(shown);
        const std::vector<std::string> got = marked();
        EXPECT_EQ(got, row.held.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.held});
    }

    // Time Setting alone: only the two times are known of another card.
    knowledge.forget();
    EXPECT_TRUE(marked().empty());
    CardRecord times;
    times.setEditText(CardEdit::SDDelaytime, "45");
    knowledge.learnTimes(times);
    shown = CardRecord();
    shown.selectPosition(CardList::RL1_Status, 8);
    EXPECT_EQ(marked(), std::vector<std::string>({"45"}));
}

TEST(ActivityLog, KeepsTheLastTenThousandLinesAndHandsOutEachOnce)
{
    ActivityLog log;
    std::size_t seen = 0;
    log.add("first");
    EXPECT_EQ(log.since(seen), std::vector<std::string>({"first"}));
    EXPECT_TRUE(log.since(seen).empty());

    for (int i = 0; i < 10005; ++i)
        log.add("line " + std::to_string(i));
    ASSERT_EQ(log.lines().size(), ActivityLog::Kept);
    // The first kept line says how many went: "first" and lines 0 to 5, one
    // of them to make room for it.
    EXPECT_EQ(log.lines().front(), "---- 7 older lines dropped: the log keeps the last 10000 ----");
    EXPECT_EQ(log.lines()[1], "line 6");
    EXPECT_EQ(log.lines().back(), "line 10004");
    // A reader that fell behind gets what is kept, not more.
    const std::vector<std::string> fresh = log.since(seen);
    ASSERT_EQ(fresh.size(), ActivityLog::Kept);
    EXPECT_EQ(fresh.front(), log.lines().front());
    // The log window shows the same first line, and counts on.
    {
        ActivityLogWindow view(log, nullptr);
        for (int i = 0; i < 10; ++i)
            log.add("more " + std::to_string(i));
        view.showNewLines();
        const QStringList shown = view.findChild<QPlainTextEdit*>("logLines")->toPlainText().split('\n');
        ASSERT_EQ(shown.size(), static_cast<int>(ActivityLog::Kept));
        EXPECT_EQ(shown.front().toStdString(), "---- 17 older lines dropped: the log keeps the last 10000 ----");
        EXPECT_EQ(shown[1].toStdString(), "line 16");
        EXPECT_EQ(QString::fromStdString(log.text()), shown.join('\n') + "\n");
    }

    log.clear();
    log.add("after");
    std::size_t before = 3;  // a reader from before the clear
    EXPECT_EQ(log.since(before), std::vector<std::string>({"after"}));
    EXPECT_EQ(log.text(), "after\n");
}

// The lines carry the time of day; a date line stands above the first line
// of each day, and after a clear.
TEST(ActivityLog, ADateLineStandsAboveEachDaysLines)
{
    using namespace std::chrono;
    const system_clock::time_point first = system_clock::now();
    system_clock::time_point now = first;
    ActivityLog log;
    log.setClock([&now] { return now; });
    log.note("a");
    now += minutes(1);
    log.note("b");
    now += hours(24);
    log.note("c");
    const auto day = [](system_clock::time_point when) { return "---- " + LocalDate(when) + " ----"; };
    EXPECT_EQ(std::vector<std::string>(log.lines().begin(), log.lines().end()),
              std::vector<std::string>({day(first), TraceStamp(first) + " a", TraceStamp(first + minutes(1)) + " b",
                                        day(now), TraceStamp(now) + " c"}));
    log.clear();
    log.note("d");
    EXPECT_EQ(log.text(), day(now) + "\n" + TraceStamp(now) + " d\n");
}

TEST(ActivityLog, OutcomeNotesSayWhatTheCliAdds)
{
    CommandReport gone;
    gone.outcome = CommandOutcome::NoReply;
    gone.device = "/dev/ttyUSB0";
    gone.deviceGone = true;
    CommandReport exception;
    exception.outcome = CommandOutcome::Failed;
    exception.modbusException = 2;
    CommandReport text;
    text.answeredBy = CardProtocol::Text;
    CommandReport both;
    both.outcome = CommandOutcome::Failed;
    both.textResult = ResultChecksum;
    both.modbusResult = ResultNoReply;
    // A fixed-rate port is named as it was opened, TLS included.
    CommandReport fixedInTls;
    fixedInTls.outcome = CommandOutcome::NoReply;
    fixedInTls.fixedRate = true;
    fixedInTls.scheme = PortScheme::RawTcp;
    fixedInTls.tls = true;

    EXPECT_EQ(ReportNotes(gone).front(), "device disconnected: /dev/ttyUSB0");
    EXPECT_EQ(ReportNotes(fixedInTls).front(), "the Modbus RTU attempt was not made: it needs 9600 baud, and a "
                                               "tcp+tls:// port runs at the device server's fixed rate");
    EXPECT_EQ(ReportNotes(exception).front(), "the card answered Modbus exception 02: illegal data address");
    EXPECT_EQ(ReportNotes(text), std::vector<std::string>({"answered in the text protocol at 2400 baud"}));
    EXPECT_EQ(ReportNotes(both).back(), "text protocol: checksum error; Modbus RTU: no reply");
    EXPECT_TRUE(ReportNotes(CommandReport()).empty());
}
