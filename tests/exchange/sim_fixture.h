#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "card_record.h"
#include "card_simulator.h"
#include "crc16.h"
#include "exchanges.h"
#include "input_wait.h"
#include "tricomm.h"

// A simulated card on a fresh pseudo-terminal and the link to it.
inline SimulatorOptions Unpaced(std::set<Fault> faults = {})
{
    SimulatorOptions options;
    options.pace = false;
    options.faults = std::move(faults);
    return options;
}

// The exchange's sleep, ended as soon as the card's reply begins: the
// exchanges' real sleeps only wait for a slow card.
inline void QuickSleep(int ms) { SleepUntilInput(ms); }
inline void NoSleep(int) {}

// A block unlike the defaults in every field the query reads.
inline const Bytes CardBlock = {0x88, 0x85, 0x01, 0x07, 0x01, 0x07, 0x12,
                                0x34, 0x02, 0x00, 0x81, 0x02, 0x40, 0x11};

// A record that differs from what the card holds, so a write shows up.
inline CardRecord EditedRecord()
{
    CardRecord record;
    record.selectPosition(CardList::RL1_Status, 6);
    record.selectPosition(CardList::RL2_OpenClose, 1);
    record.selectPosition(CardList::INPUT, 1);
    record.setTicked(0, 0, true);
    record.setTicked(1, 15, false);
    return record;
}

class SimulatorTest : public ::testing::Test {
protected:
    void SetUp() override { LoadCrcTables(tables); }

    void startCard(SimulatorOptions options = Unpaced())
    {
        card = std::make_unique<CardSimulator>(options);
        ASSERT_TRUE(card->start());
    }
    void openAt(int baud) { ASSERT_TRUE(comm.Open(PortAddress::Device(card->slavePath()), baud)); }

    CRC16 tables;
    std::unique_ptr<CardSimulator> card;
    TRIComm comm;
};
