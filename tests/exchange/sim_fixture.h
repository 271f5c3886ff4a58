#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "card_simulator.h"
#include "crc16.h"
#include "exchanges.h"
#include "tricomm.h"

// A simulated card on a fresh pseudo-terminal and the link to it.
inline SimulatorOptions Unpaced(std::set<Fault> faults = {})
{
    SimulatorOptions options;
    options.pace = false;
    options.faults = std::move(faults);
    return options;
}

// Enough for the simulator to answer an unpaced request; the exchanges' real
// sleeps only wait for a slow card.
inline void QuickSleep(int) { SleepMs(10); }
inline void NoSleep(int) {}

class SimulatorTest : public ::testing::Test {
protected:
    void SetUp() override { LoadCrcTables(tables); }

    void startCard(SimulatorOptions options = Unpaced())
    {
        card = std::make_unique<CardSimulator>(options);
        ASSERT_TRUE(card->start());
    }
    void openAt(int baud) { ASSERT_TRUE(comm.OpenDevice(card->slavePath(), baud)); }

    CRC16 tables;
    std::unique_ptr<CardSimulator> card;
    TRIComm comm;
};
