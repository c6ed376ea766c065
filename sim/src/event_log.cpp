/*
 * Keeps a mutex-guarded list of events that server threads append to and tests copy, filter or
 * block on, and turns one event into a single log line. Append stores the event, calls the
 * listener with the lock still held and then wakes every waiter. WaitFor builds a counting
 * predicate and hands it to WaitUntil, which rechecks it against the whole list on each wake-up.
 * Describe picks its fields by kind: datagram kinds show escaped request and reply text, Modbus
 * shows the decoded request and its data in hex, and connection events show only kind and peer.
 */
#include "rx4070sim/event_log.h"

#include <algorithm>
#include <cstdio>

namespace rx4070sim {
namespace {

// The trailing return covers a value outside the enumerators, which the switch does not.
const char* KindName(EventKind kind) {
  switch (kind) {
    case EventKind::Command: return "udp";
    case EventKind::Modbus: return "modbus";
    case EventKind::TcpAccept: return "tcp-open";
    case EventKind::TcpClose: return "tcp-close";
    case EventKind::Search: return "search";
  }
  return "?";
}

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::Replied: return "replied";
    case Outcome::Exception: return "exception";
    case Outcome::Delayed: return "delayed";
    case Outcome::Corrupted: return "corrupted";
    case Outcome::Duplicated: return "duplicated";
    case Outcome::NoReply: return "no-reply";
    case Outcome::Dropped: return "dropped";
    case Outcome::Refused: return "refused";
  }
  return "?";
}

// Datagram text with control and non-ASCII bytes escaped, so a log line stays one line.
std::string Printable(const std::string& raw) {
  // The backslash is escaped too, so every backslash in the output starts an escape; for example
  // the bytes 'A', 0x01, '\' come out as A\x01\x5C.
  std::string out;
  for (unsigned char c : raw) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c > 0x7E || c == '\\') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::string Describe(const Event& event) {
  std::string line = KindName(event.kind);
  line += " ";
  line += event.peer;
  // Five ints of at most 11 characters each plus the fixed text stay well under 128 bytes.
  char buffer[128];
  switch (event.kind) {
    case EventKind::Command:
    case EventKind::Search:
      line += " \"" + Printable(event.text) + "\" -> ";
      line += OutcomeName(event.outcome);
      if (!event.reply.empty()) line += " \"" + Printable(event.reply) + "\"";
      break;
    case EventKind::Modbus:
      // Any transport other than Rtu, None included, prints as tcp.
      std::snprintf(buffer, sizeof buffer, " %s slave=%d fn=%d addr=%d count=%d",
                    event.transport == Transport::Rtu ? "rtu" : "tcp", event.slave,
                    event.function, event.address, event.count);
      line += buffer;
      if (!event.data.empty()) {
        line += " data=";
        for (uint8_t byte : event.data) {
          std::snprintf(buffer, sizeof buffer, "%02X", byte);
          line += buffer;
        }
      }
      line += " -> ";
      line += OutcomeName(event.outcome);
      // The code is printed only for an Exception outcome.
      if (event.outcome == Outcome::Exception) line += " " + std::to_string(event.exceptionCode);
      break;
    case EventKind::TcpAccept:
    // Connection events carry nothing beyond kind and peer.
    case EventKind::TcpClose:
      break;
  }
  return line;
}

void EventLog::Append(Event event) {
  std::lock_guard<std::mutex> hold(lock_);
  events_.push_back(std::move(event));
  // The listener runs under lock_, so it sees events in append order, but it must not call back
  // into this log or it deadlocks on the non-recursive mutex.
  if (listener_) listener_(events_.back());
  // Notifying after the push lets every waiter recheck its predicate against the new entry.
  changed_.notify_all();
}

std::vector<Event> EventLog::Events() const {
  std::lock_guard<std::mutex> hold(lock_);
  return events_;
}

std::vector<Event> EventLog::Events(EventKind kind) const {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<Event> out;
  std::copy_if(events_.begin(), events_.end(), std::back_inserter(out),
               [kind](const Event& e) { return e.kind == kind; });
  return out;
}

// Clear does not notify, so a waiter whose predicate holds only because the log emptied is not
// woken by it.
void EventLog::Clear() {
  std::lock_guard<std::mutex> hold(lock_);
  events_.clear();
}

// Counts over the whole log, so events logged before the call count: with two commands already
// logged, waiting for three returns at the next one.
bool EventLog::WaitFor(EventKind kind, size_t count, std::chrono::milliseconds timeout) const {
  return WaitUntil(
      [kind, count](const std::vector<Event>& events) {
        return static_cast<size_t>(std::count_if(events.begin(), events.end(), [kind](const Event& e) {
                 return e.kind == kind;
               })) >= count;
      },
      timeout);
}

bool EventLog::WaitUntil(const std::function<bool(const std::vector<Event>&)>& done,
                         std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> hold(lock_);
  // The predicate is checked before the first wait, so one that already holds returns at once; on
  // time-out the result is the predicate's last value.
  return changed_.wait_for(hold, timeout, [&] { return done(events_); });
}

// Append calls the listener only when it is non-empty, so an empty function switches it off.
void EventLog::SetListener(Listener listener) {
  std::lock_guard<std::mutex> hold(lock_);
  listener_ = std::move(listener);
}

}  // namespace rx4070sim
