#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "card_simulator.h"
#include "input_wait.h"

// An exchange's fixed sleep, for a test whose card is a simulator thread of
// this process: it ends once the card has dealt with the request and all it
// sent back is queued at the tool's end, so the read that follows finds the
// whole reply (or, from a silent card, nothing) at once. A real card answers
// inside the sleep whatever else the machine does; the simulator's thread
// competes for the CPU with every build and test beside it, and a reply cut
// off by a read's deadline would then judge the scheduler, not the tool.
// Only a broken simulator reaches the bound. Without a card that answers
// (none started, stopped, hung up) it is SleepUntilInput.
// For a test's one thread, as SleepUntilInput.
class CardAnswerWait {
public:
    // The card a fixture holds, whichever it holds at each sleep.
    explicit CardAnswerWait(const std::unique_ptr<CardSimulator>& card) : card_([&card] { return card.get(); }) {}
    explicit CardAnswerWait(const CardSimulator& card) : card_([&card] { return &card; }) {}

    void operator()(int ms)
    {
        const CardSimulator* card = card_();
        if (!card || !card->answering()) {
            counted_ = nullptr;
            SleepUntilInput(ms);
            return;
        }
        if (card != counted_ || card->requestsDealtWith() < seen_) {  // a fresh card counts from 0
            counted_ = card;
            seen_ = 0;
        }
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        const auto waitFor = [&](auto done) {
            while (!done() && card->answering() && std::chrono::steady_clock::now() < bound)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        waitFor([&] { return card->requestsDealtWith() > seen_; });
        seen_ = card->requestsDealtWith();
        waitFor([&] { return card->lastAnswerQueued(); });
    }

private:
    std::function<const CardSimulator*()> card_;
    const CardSimulator* counted_ = nullptr;
    long seen_ = 0;
};
