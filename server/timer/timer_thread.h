// The timer package's one thread (internal): an io_context that runs from
// the first use to the end of the process. Every timer's clock waits and
// every timed function runs on this thread.
#pragma once

#include <boost/asio/io_context.hpp>

namespace timer {

// Starts the thread on first use. Thread-safe.
boost::asio::io_context& TimerContext();

}  // namespace timer
