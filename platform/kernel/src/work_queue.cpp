/*
 * Runs queued jobs on two detached threads, one for power work and one for the rest, each taking
 * jobs in order from its own queue, so a job that blocks delays only later jobs of the same
 * worker.
 */
#include "work_queue.h"
#include "kernel_thread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace k317kernel {
namespace {

class WorkerThread {
public:
    // The thread starts in the constructor's body, when the queue members it uses are already
    // built.
    explicit WorkerThread(const char* name) : name_(name) {
        std::thread([this] { run(); }).detach();
    }

    void post(std::function<void()> job) {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        wake_.notify_one();
    }

private:
    [[noreturn]] void run() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return !jobs_.empty(); });
                // The job is taken under the lock but run without it, so it may post further jobs
                // to this worker.
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            KernelEntry entry(name_);
            job();
        }
    }

    const char* const name_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
};

} // namespace

void postWork(Worker worker, std::function<void()> job) {
    // The workers live for the whole process; their threads are never joined.
    static WorkerThread* power = new WorkerThread("a power worker job");
    static WorkerThread* system = new WorkerThread("a system worker job");
    (worker == Worker::Power ? power : system)->post(std::move(job));
}

} // namespace k317kernel
