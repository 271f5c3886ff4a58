/*
 * Runs one batch of jobs at a time, a thread for each index, and keeps what a job throws in that
 * index's own slot until it is asked for.
 */
#include "port_threads.h"

#include <system_error>

PortThreads::~PortThreads() { waitAll(); }

void PortThreads::runOne(Run& run, std::size_t index)
{
    try {
        run.job(index);
    } catch (...) {
        run.thrown[index] = std::current_exception();
    }
}

void PortThreads::start(std::size_t count, Job job)
{
    // The old threads hold a reference to the old Run, so they must end before it is replaced.
    waitAll();
    run_ = std::make_unique<Run>();
    run_->job = std::move(job);
    run_->thrown.assign(count, nullptr);
    threads_.clear();
    threads_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        try {
            threads_.emplace_back(&PortThreads::runOne, std::ref(*run_), i);
        } catch (const std::system_error&) {
            // Out of threads: this port here, the rest still in parallel.
            threads_.emplace_back();
            runOne(*run_, i);
        }
    }
}

std::exception_ptr PortThreads::wait(std::size_t index)
{
    if (index >= threads_.size())
        return nullptr;
    // Not joinable after an earlier wait, or when the job ran on the caller's thread.
    if (threads_[index].joinable())
        threads_[index].join();
    return run_->thrown[index];
}

void PortThreads::waitAll()
{
    for (std::size_t i = 0; i < threads_.size(); ++i)
        wait(i);
}
