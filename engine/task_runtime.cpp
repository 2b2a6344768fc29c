/*
 * Implements a task's list of live connections and the helpers that reset or free its run-time
 * state. TThreadList guards its vector with its own recursive mutex and signals m_changed on each
 * Remove or Clear, which is what WaitUntilAtMost waits for. Add does not signal, because waiters
 * only wait for the count to drop. InitTaskInfo2 starts with FreeTaskInfo2, so the file is closed
 * and the list emptied before the counters are reset.
 */
#include "engine/task_runtime.h"

#include <algorithm>

void TThreadList::Add(TTaskThread* thread)
{
    std::scoped_lock lock(m_mutex);
    m_threads.push_back(thread);
}

bool TThreadList::Remove(TTaskThread* thread)
{
    std::scoped_lock lock(m_mutex);
    // Only the first matching entry is erased, so a thread added twice stays listed once.
    const auto it = std::find(m_threads.begin(), m_threads.end(), thread);
    if (it == m_threads.end())
        return false;
    m_threads.erase(it);
    m_changed.notify_all();
    return true;
}

void TThreadList::WaitUntilAtMost(int count) const
{
    std::unique_lock lock(m_mutex);
    // The predicate is checked again after each wake, so a spurious wake, or a removal that still
    // leaves more than `count` threads (say 3 left, count 1), just waits again.
    m_changed.wait(lock, [&] { return static_cast<int>(m_threads.size()) <= count; });
}

int TThreadList::Count() const
{
    std::scoped_lock lock(m_mutex);
    return static_cast<int>(m_threads.size());
}

bool TThreadList::Contains(TTaskThread* thread) const
{
    std::scoped_lock lock(m_mutex);
    return std::find(m_threads.begin(), m_threads.end(), thread) != m_threads.end();
}

void TThreadList::ForEach(const std::function<void(TTaskThread*)>& visit, bool lastToFirst) const
{
    std::scoped_lock lock(m_mutex);
    // A copy, so that `visit` may add or remove threads (the lock is re-entrant) without
    // invalidating the walk.
    const std::vector<TTaskThread*> threads = m_threads;
    if (lastToFirst) {
        for (auto it = threads.rbegin(); it != threads.rend(); ++it)
            visit(*it);
    } else {
        for (TTaskThread* thread : threads)
            visit(thread);
    }
}

std::vector<TTaskThread*> TThreadList::Snapshot() const
{
    std::scoped_lock lock(m_mutex);
    return m_threads;
}

void TThreadList::Clear()
{
    std::scoped_lock lock(m_mutex);
    m_threads.clear();
    m_changed.notify_all();
}

void TTaskInfo2::SetMainAnswered()
{
    {
        // Setting the flag under RunMutex means a waiter that tests it under the same mutex cannot
        // miss the notify that follows.
        std::scoped_lock lock(RunMutex);
        MainAnswered = true;
    }
    RunChanged.notify_all();
}

void TTaskInfo2::WakeWaiters()
{
    {
        // The empty locked block orders this wake after any waiter that has just tested its stop
        // flag under RunMutex, so the wake is not lost before it sleeps.
        std::scoped_lock lock(RunMutex);
    }
    RunChanged.notify_all();
}

TTaskInfo2::~TTaskInfo2()
{
    FreeTaskInfo2(*this);
}

void InitTaskInfo2(TTaskInfo2& info)
{
    FreeTaskInfo2(info);
    info.Speed = 0;
    info.LastReceived = 0;
    info.LastChunk = 0;
    info.OptimizeCount = 0;
    info.BestSite = -1;
    info.Transferring = false;
    info.ResumeMode = TResumeMode::Unknown;
    ClearThreadTexts(info);
    ClearThreadBytes(info);
}

void FreeTaskInfo2(TTaskInfo2& info)
{
    // Unlike the 32-bit handles this state once held, descriptor 0 is a valid file here.
    CloseFileHandle(info.FileHandle.exchange(kNoFileHandle));
    info.ThreadList.Clear();
}

void ClearThreadTexts(TTaskInfo2& info)
{
    for (auto& text : info.Logs)
        text.clear();
    for (auto& text : info.States)
        text.clear();
}

void ClearThreadBytes(TTaskInfo2& info)
{
    for (auto& bytes : info.ThreadBytes)
        bytes = 0;
}

void RegisterThread(TTaskThread* thread, TTaskInfo2& info)
{
    info.ThreadList.Add(thread);
}

bool UnregisterThread(TTaskThread* thread, TTaskInfo2& info)
{
    return info.ThreadList.Remove(thread);
}
