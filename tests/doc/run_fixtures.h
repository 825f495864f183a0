// Test support for running a document: a host whose posts may come from any
// thread and queue up as they would for the main window, which the test then
// hands to the document as the GUI thread does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "app/doc/parlo_vorn_doc.h"
#include "doc/doc_fixtures.h"

namespace kxtest {

class QueueDocHost : public FakeDocHost {
public:
    // The Stop command as it stands in the queue among the hints.
    static constexpr int kStopCommand = -1;

    struct Post {
        int hint;  // kStopCommand for the Stop command
        HintPayload payload;
    };

    void PostUpdateAllViews(int hint, HintPayload payload) override { Push({hint, std::move(payload)}); }
    void PostStopCommand() override { Push({kStopCommand, {}}); }
    void PostConnectPorts() override {
        std::lock_guard<std::mutex> hold(m_lock);
        ++connects;
    }
    void Beep() override {
        std::lock_guard<std::mutex> hold(m_lock);
        ++beeps;
    }
    MsgAnswer Ask(const DocPrompt& prompt) override {
        if (onAsk) onAsk(prompt);
        return FakeDocHost::Ask(prompt);
    }

    // Waits until the posts so far satisfy the test (or the time runs out).
    bool WaitUntil(const std::function<bool(const std::vector<Post>&)>& done, int ms = 5000) {
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, std::chrono::milliseconds(ms), [&] { return done(m_all); });
    }
    bool WaitForHints(int hint, size_t count, int ms = 5000) {
        return WaitUntil([&](const std::vector<Post>& all) { return Count(all, hint) >= count; }, ms);
    }
    // Everything posted so far, in order.
    std::vector<Post> All() const {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_all;
    }
    std::vector<int> Hints() const {
        std::vector<int> out;
        for (const Post& p : All()) out.push_back(p.hint);
        return out;
    }
    size_t CountOf(int hint) const { return Count(All(), hint); }
    int Beeps() const {
        std::lock_guard<std::mutex> hold(m_lock);
        return beeps;
    }
    // Hands the queued posts to the document, as the main window does.
    void Pump(CParloVornDoc& doc) {
        for (;;) {
            Post post;
            {
                std::lock_guard<std::mutex> hold(m_lock);
                if (m_queue.empty()) return;
                post = std::move(m_queue.front());
                m_queue.erase(m_queue.begin());
            }
            if (post.hint == kStopCommand)
                doc.OnCommand(CParloVornDoc::kCmdStop);
            else
                doc.UpdateAllViews(nullptr, post.hint, post.payload);
        }
    }
    void Clear() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_all.clear();
        m_queue.clear();
        beeps = 0;
    }

    // Called before each message box is answered.
    std::function<void(const DocPrompt&)> onAsk;

private:
    static size_t Count(const std::vector<Post>& all, int hint) {
        size_t n = 0;
        for (const Post& p : all) n += p.hint == hint;
        return n;
    }
    void Push(Post post) {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_all.push_back(post);
            m_queue.push_back(std::move(post));
        }
        m_changed.notify_all();
    }

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Post> m_all;
    std::vector<Post> m_queue;
};

// An observer that records hints with their values, as a line-monitor view
// or as any other view.
class HintRecorder : public IDocObserver {
public:
    explicit HintRecorder(bool monitorView = false) : m_monitorView(monitorView) {}
    void OnUpdate(IDocObserver*, int hint, const HintPayload& payload) override {
        hints.push_back(hint);
        values.push_back(payload.value);
        threads.push_back(std::this_thread::get_id());
    }
    bool IsLineMonitorView() const override { return m_monitorView; }
    std::vector<int> hints;
    std::vector<LONGLONG> values;
    std::vector<std::thread::id> threads;

private:
    bool m_monitorView;
};

}  // namespace kxtest
