// Poll and Update All as the window and the command-line tool run them, on
// COM ports that Wine maps to Linux card simulators (test_ports.h).
#include <gtest/gtest.h>

#include <sstream>

#include "card_commands.h"
#include "card_record.h"
#include "console_view.h"
#include "settings_document.h"
#include "test_ports.h"

namespace {

// Settings unlike the card's factory ones in every field the commands carry.
CardRecord Edited(int variant)
{
    CardRecord record;
    record.selectPosition(CardList::RL1_Status, 4 + variant);
    record.selectPosition(CardList::RL1_OpenClose, 1);
    record.selectPosition(CardList::RL2_Status, 6);
    record.selectPosition(CardList::RL3_Status, 8 - variant);
    record.selectPosition(CardList::RL3_OpenClose, 1);
    record.selectPosition(CardList::INPUT, 1 + variant % 2);
    record.setEditText(CardEdit::Signaltimesetting, std::to_string(3 + variant));
    record.setEditText(CardEdit::SDDelaytime, std::to_string(1234 + variant));
    record.setTicked(0, 2, variant % 2 == 0);
    record.setTicked(1, 15, variant % 2 != 0);
    return record;
}

// One front end on one COM port, as the command-line tool builds it.
struct Session {
    explicit Session(int com) : port(PortAddress::Com(com)), view(port, out), commands(comm, tables, state, view)
    {
        LoadCrcTables(tables);
    }

    PortAddress port;
    std::ostringstream out;
    TRIComm comm;
    CRC16 tables;
    CommandState state;
    ConsoleView view;
    CardCommands commands;
};

TEST(WinCommands, PollOutcomes)
{
    struct Case {
        const char* name;
        int com;
        CommandOutcome outcome;
        const char* status;
    };
    const Case cases[] = {
        {"text protocol", TestPort::Card, CommandOutcome::Success, "POLLING SUCCESS"},
        {"text protocol only", TestPort::TextOnly, CommandOutcome::Success, "POLLING SUCCESS"},
        {"Modbus after the text protocol failed", TestPort::ModbusOnly, CommandOutcome::Success, "POLLING SUCCESS"},
        {"no reply at either rate", TestPort::Silent, CommandOutcome::NoReply, "No data Return!"},
        {"device absent", TestPort::Missing, CommandOutcome::OpenFailed, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session session(c.com);
        EXPECT_EQ(c.outcome, session.commands.Poll(session.port)) << session.out.str();
        EXPECT_EQ(c.status, session.commands.Report().status);
        EXPECT_FALSE(session.comm.IsOpen()) << "the command releases the port";
        EXPECT_FALSE(session.commands.Report().deviceGone);
        if (c.outcome == CommandOutcome::OpenFailed) {
            EXPECT_NE(std::string::npos, session.out.str().find(BoxLine(MessageBoxKind::OpenFailed)))
                << session.out.str();
            EXPECT_EQ(OpenFailureKind::Missing, session.commands.Report().openFailure.kind);
        }
    }
}

// Nothing writes to this card, so a poll shows what a fresh window shows.
TEST(WinCommands, PollReadsTheFactorySettings)
{
    Session session(TestPort::Card);
    session.view.record = Edited(0);
    ASSERT_EQ(CommandOutcome::Success, session.commands.Poll(session.port));
    EXPECT_EQ(SettingsToJson(CardRecord()).dump(1), SettingsToJson(session.view.record).dump(1));
}

// Update All, then a poll into a fresh record reads back what was sent, by
// text and by the Modbus fallback.
TEST(WinCommands, UpdateAllRoundTrips)
{
    struct Case {
        const char* name;
        int com;
    };
    const Case cases[] = {
        {"text protocol", TestPort::Writable},
        {"text protocol only", TestPort::TextOnly},
        {"Modbus after the text protocol failed", TestPort::ModbusOnly},
    };
    for (int variant : {0, 1}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", variant " + std::to_string(variant));
            Session writer(c.com);
            writer.view.record = Edited(variant);
            ASSERT_EQ(CommandOutcome::Success, writer.commands.UpdateAll(writer.port)) << writer.out.str();
            EXPECT_EQ("UPDATE SUCCESS", writer.commands.Report().status);
            Session reader(c.com);
            ASSERT_EQ(CommandOutcome::Success, reader.commands.Poll(reader.port)) << reader.out.str();
            EXPECT_EQ(SettingsToJson(Edited(variant)).dump(1), SettingsToJson(reader.view.record).dump(1));
        }
    }
}

TEST(WinCommands, UpdateAllWithoutACardSaysSo)
{
    for (auto [com, outcome] : {std::pair{TestPort::Silent, CommandOutcome::NoReply},
                                std::pair{TestPort::Missing, CommandOutcome::OpenFailed}}) {
        Session session(com);
        session.view.record = Edited(0);
        EXPECT_EQ(outcome, session.commands.UpdateAll(session.port)) << "COM" << com;
        EXPECT_FALSE(session.comm.IsOpen());
    }
}

}  // namespace
