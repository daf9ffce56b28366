// One conversation with Chromium over its debugging pipe: commands go out with increasing ids,
// replies are matched to them, and events are handed, in the order they came, to one handler
// that runs on the connection's event thread. A reader thread does nothing but read, so a
// handler may send commands and wait for their replies.
//
// Events the browser holds something for (a paused request) may be given a thread of their
// own, the urgent thread, in their own order: the browser holds a page's commands while its
// navigation is paused, so a handler on the event thread that waits on the page must never
// stand in front of the event that lets the navigation go on.
//
// When the browser goes away (it ended, crashed or closed the pipe) every waiting command
// fails at once with an error, later commands fail without waiting, and the closed handler
// runs on the event thread after the last event.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "platform/browser/cdp_message.h"
#include "platform/root/unique_fd.h"

namespace win::cdp {

struct CallResult {
    bool ok = false;
    Json value;          // the result when ok
    std::string error;   // why not
};

class Connection {
public:
    using EventHandler = std::function<void(const Message&)>;
    using ClosedHandler = std::function<void(const std::string& why)>;
    using ReplyHandler = std::function<void(const CallResult&)>;

    static constexpr std::chrono::milliseconds kDefaultPatience{30000};

    // `toBrowser` is written, `fromBrowser` read; both may be one socket.
    // Events whose method is in `urgentMethods` go to the urgent thread.
    Connection(UniqueFd toBrowser, UniqueFd fromBrowser, EventHandler onEvent, ClosedHandler onClosed,
               std::set<std::string> urgentMethods = {});
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Sends a command and waits for its reply (or the patience, or the end of the browser).
    CallResult Call(std::string_view method, const Json& params = Json(), std::string_view sessionId = {},
                    std::chrono::milliseconds patience = kDefaultPatience);
    // Sends a command without waiting; `onReply`, when given, runs on the reader thread and
    // must be quick. False when the command could not be sent (it then never replies).
    bool Send(std::string_view method, const Json& params = Json(), std::string_view sessionId = {},
              ReplyHandler onReply = {});

    bool IsOpen() const;
    // Ends the conversation: the peer sees the pipe close, waiting commands fail, and its
    // threads are joined. Never call it from a handler thread.
    void Stop();
    // On a thread that runs event handlers (the event thread or the urgent thread).
    bool OnHandlerThread() const {
        const auto self = std::this_thread::get_id();
        return self == eventThread_.get_id() || self == urgentThread_.get_id();
    }

private:
    // Events waiting for one handler thread, in the order they came.
    struct Lane {
        std::deque<Message> events;
        std::condition_variable changed;
    };

    void ReadLoop();
    void EventLoop();
    void UrgentLoop();
    // The next event of the lane; nullopt once the connection ended and the lane is empty.
    std::optional<Message> NextEvent(Lane& lane);
    void Deliver(std::string text);
    void MarkClosed(const std::string& why);
    bool Write(const std::string& text);

    UniqueFd toBrowser_, fromBrowser_;
    UniqueFd wake_;  // an eventfd that tells the reader to stop
    EventHandler onEvent_;
    ClosedHandler onClosed_;

    std::mutex writeLock_;  // one command on the pipe at a time

    mutable std::mutex stateLock_;  // guards nextId_, pending_, open_, closedWhy_
    int64_t nextId_ = 1;
    std::map<int64_t, ReplyHandler> pending_;
    bool open_ = true;
    std::string closedWhy_;

    const std::set<std::string> urgentMethods_;

    std::mutex queueLock_;  // guards events_, urgent_, queueEnded_, started_, urgentDone_
    Lane events_, urgent_;
    bool queueEnded_ = false;
    bool started_ = false;     // both handler threads exist: handlers may ask which they run on
    bool urgentDone_ = false;  // the urgent thread handed out its last event
    std::condition_variable urgentEnded_;

    std::thread reader_, eventThread_, urgentThread_;
};

}  // namespace win::cdp
