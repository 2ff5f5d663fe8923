# Which of the host's own calls the layer (and the tests' POSIX support)
# may use beyond portable POSIX ones, found when the build is configured.
# Each comes with a fallback, so the layer builds on any POSIX host:
#
#   QV_HAVE_EVENTFD        a thread's wake channel is an eventfd, else a
#                          non-blocking pipe
#   QV_HAVE_PIPE2          that pipe is made non-blocking and close-on-exec
#                          at once, else with fcntl after pipe
#   QV_HAVE_SOCK_FLAGS     socket() takes SOCK_NONBLOCK | SOCK_CLOEXEC, else
#                          fcntl after socket
#   QV_HAVE_ACCEPT4        the same for accepted connections (tests only)
#   QV_HAVE_MSG_NOSIGNAL   a send to a closed peer raises no SIGPIPE through
#                          the flag, else SO_NOSIGPIPE or, failing that,
#                          SIGPIPE blocked and taken back around the send
#                          (os/quiet_send.cpp, for the layer's sockets and
#                          the automation back end's channel alike)
#   QV_HAVE_SCHED_GETCPU   a spinning waiter knows which CPU it is on, else
#                          it counts the CPU as unknown
#
# QV_POSIX_HOST=ON takes none of them even where they exist, so a Linux
# build (CI's aarch64 stage) runs every fallback.
#
# Gives the INTERFACE target qv_host_calls, whose compile definitions say
# which were found (0 or 1 each).
include(CheckCXXSymbolExists)

option(QV_POSIX_HOST "Use only portable POSIX host calls (a pipe for the wake channel, ...), even where Linux offers its own" OFF)

set(CMAKE_REQUIRED_DEFINITIONS -D_GNU_SOURCE)
check_cxx_symbol_exists(eventfd sys/eventfd.h QV_FOUND_EVENTFD)
check_cxx_symbol_exists(pipe2 "fcntl.h;unistd.h" QV_FOUND_PIPE2)
check_cxx_symbol_exists(SOCK_CLOEXEC sys/socket.h QV_FOUND_SOCK_CLOEXEC)
check_cxx_symbol_exists(SOCK_NONBLOCK sys/socket.h QV_FOUND_SOCK_NONBLOCK)
check_cxx_symbol_exists(accept4 sys/socket.h QV_FOUND_ACCEPT4)
check_cxx_symbol_exists(MSG_NOSIGNAL sys/socket.h QV_FOUND_MSG_NOSIGNAL)
check_cxx_symbol_exists(sched_getcpu sched.h QV_FOUND_SCHED_GETCPU)
unset(CMAKE_REQUIRED_DEFINITIONS)

set(QV_FOUND_SOCK_FLAGS OFF)
if(QV_FOUND_SOCK_CLOEXEC AND QV_FOUND_SOCK_NONBLOCK)
  set(QV_FOUND_SOCK_FLAGS ON)
endif()

add_library(qv_host_calls INTERFACE)
foreach(call EVENTFD PIPE2 SOCK_FLAGS ACCEPT4 MSG_NOSIGNAL SCHED_GETCPU)
  if(NOT QV_POSIX_HOST AND QV_FOUND_${call})
    target_compile_definitions(qv_host_calls INTERFACE QV_HAVE_${call}=1)
  else()
    target_compile_definitions(qv_host_calls INTERFACE QV_HAVE_${call}=0)
  endif()
endforeach()
if(QV_POSIX_HOST)
  message(STATUS "Host calls: POSIX alone (QV_POSIX_HOST)")
endif()
