// The answers page (bus_answers.h): a page the board shares with the program it runs, in
// which it prepares the answers of the program's next requests, and from whose ring it
// takes the operations the program's shim answered itself. The board stays the only owner
// of the models, the clock and the trace: it applies each posted operation as if it had
// been asked, in the order the program made them.
#pragma once

#include "board.h"
#include "bus_memory.h"

#include <cstdint>
#include <optional>
#include <sys/types.h>

namespace vboard
{

class AnswersPage
{
  public:
    // Where a posted operation's connection token leads: the connection, when it is one of
    // the page owner's with a device open.
    class Connections
    {
      public:
        virtual std::optional<ClientId> client_of(std::uint32_t token) const = 0;

      protected:
        ~Connections() = default;
    };

    // The page, made once; an invalid one (none) when the system gives no memfd. frames:
    // the memory file reads are answered from.
    AnswersPage(Board &board, const BusMemory &frames);
    ~AnswersPage();
    AnswersPage(const AnswersPage &) = delete;
    AnswersPage &operator=(const AnswersPage &) = delete;

    bool valid() const { return words_ != nullptr; }
    // The descriptor a program is given at open.
    int fd() const { return fd_.get(); }
    pid_t owner() const { return owner_; }
    // The process whose operations the ring holds: the owner, or the last one while the
    // answers are taken back.
    pid_t poster() const { return poster_; }

    // Applies every operation posted since, in order.
    void take_posted(const Connections &connections);
    // Writes what owner (0: nobody) may answer itself now, and wakes a shim that waits.
    void publish(pid_t owner);
    // Takes every answer back: the owner asks the board again from its next request on.
    void revoke() { publish(0); }

  private:
    void apply(const std::uint32_t *entry, const Connections &connections);
    void write_frame_handout(bool owned);
    void write_slots(bool owned);
    void give_up(const char *why);

    Board &board_;
    const BusMemory &frames_;
    tobrin::base::UniqueFd fd_;
    volatile std::uint32_t *words_ = nullptr;
    std::uint32_t seq_ = 0;
    std::uint32_t wake_ = 0;
    std::uint32_t tail_ = 0; // entries applied (the page's copy is for the shim only)
    pid_t owner_ = 0;
    pid_t poster_ = 0;
    bool broken_ = false; // the program broke the ring: no more answers ahead
};

} // namespace vboard
