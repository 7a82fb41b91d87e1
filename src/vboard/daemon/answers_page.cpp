// The answers page: made and sealed once, brought up to date before every reply, and the
// posted operations applied through the board's own door to its devices.
#include "answers_page.h"

#include "bus_answers.h"
#include "bus_protocol.h"
#include "tobrin/devices.h"
#include "tobrin/ioctl_code.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vboard
{

namespace
{

// Checks the model's answer to a posted operation against what the program was given.
class PostedCheck final : public ReplySink
{
  public:
    // ret and out (or offset for a read) are the answer the program already got; out is only
    // viewed, so the caller's buffer must outlive the check.
    PostedCheck(std::int32_t ret, std::span<const std::uint8_t> out,
                std::optional<std::uint64_t> offset, const BusMemory &frames)
        : ret_(ret), out_(out), offset_(offset), frames_(frames)
    {
    }
    void reply(std::int32_t ret, std::span<const std::uint8_t> data) override
    {
        answered_ = true;
        // A different return value leaves same_ false, so the bytes need no look.
        if (ret != ret_)
            return;
        if (offset_) {
            // A read is compared by place, not content: the model's bytes must lie in the memory
            // file at the very offset the program used. With ret 0 or an error there are no bytes,
            // so the offset is ignored.
            same_ = ret <= 0 || (frames_.holds(data) && frames_.offset_of(data) == *offset_);
            return;
        }
        // An error carries no bytes to compare; otherwise length and content must both match.
        same_ = ret < 0 || std::equal(out_.begin(), out_.end(), data.begin(), data.end());
    }
    bool same() const { return answered_ && same_; }

  private:
    std::int32_t ret_;
    std::span<const std::uint8_t> out_;
    std::optional<std::uint64_t> offset_; // a read's: where its bytes are in the memory file
    const BusMemory &frames_;
    bool answered_ = false;
    bool same_ = false;
};

void store(volatile std::uint32_t *words, std::uint32_t at, std::uint32_t value)
{
    answers_store(words + at, value);
}

} // namespace

// Each failing step returns with words_ still null, which is what valid() tests. fd_ and words_
// are set only once the page is sized, mapped and sealed.
AnswersPage::AnswersPage(Board &board, const BusMemory &frames) : board_(board), frames_(frames)
{
    // Without MFD_ALLOW_SEALING the F_ADD_SEALS below would fail.
    tobrin::base::UniqueFd fd(memfd_create("vboard-answers", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!fd || ftruncate(fd.get(), ANSWERS_PAGE_SIZE) != 0)
        return;
    void *p = mmap(nullptr, ANSWERS_PAGE_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (p == MAP_FAILED)
        return;
    // The program writes its ring here, so only the size is sealed: no program can make
    // the board's mapping fault.
    if (fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        // words_ is not set yet, so the destructor would not unmap this.
        munmap(p, ANSWERS_PAGE_SIZE);
        return;
    }
    fd_ = std::move(fd);
    words_ = static_cast<volatile std::uint32_t *>(p);
    store(words_, ANSWERS_W_MAGIC, ANSWERS_MAGIC);
}

AnswersPage::~AnswersPage()
{
    if (words_)
        munmap(const_cast<std::uint32_t *>(words_), ANSWERS_PAGE_SIZE);
}

// Ends answering ahead for the life of the page, as nothing sets broken_ back. It is set before
// publish(0), and both the loop in take_posted() and later calls of publish() look at it.
void AnswersPage::give_up(const char *why)
{
    std::fprintf(stderr, "vboard: answers ahead end here: %s\n", why);
    broken_ = true;
    publish(0);
}

void AnswersPage::take_posted(const Connections &connections)
{
    if (!valid() || broken_)
        return;
    const std::uint32_t head = answers_load(words_ + ANSWERS_W_RING_HEAD);
    // Both counters run freely and the unsigned difference survives their wrap: tail 4294967294
    // and head 1 give 3 entries. The count uses tail_, not the page's copy, which the program can
    // write.
    if (head - tail_ > ANSWERS_RING_ENTRIES)
        return give_up("the program's ring holds more entries than it has room for");
    while (tail_ != head && !broken_) {
        const volatile std::uint32_t *e =
            words_ + ANSWERS_RING_FIRST + (tail_ % ANSWERS_RING_ENTRIES) * ANSWERS_ENTRY_WORDS;
        // The entry is copied out first, so that what apply() checks is what it uses even if the
        // program writes the ring meanwhile. Only then is the tail moved on, which gives the place
        // back.
        std::uint32_t entry[ANSWERS_ENTRY_WORDS];
        std::copy(e, e + ANSWERS_ENTRY_WORDS, entry);
        ++tail_;
        store(words_, ANSWERS_W_RING_TAIL, tail_);
        apply(entry, connections);
    }
}

// Runs one entry through the board's models and compares the outcome with what the program was
// given. Any entry that can't be resolved, or that differs, ends the answers ahead.
void AnswersPage::apply(const std::uint32_t *entry, const Connections &connections)
{
    const std::optional<ClientId> client = connections.client_of(entry[ANSWERS_E_TOKEN]);
    if (!client)
        return give_up("a posted operation names no device the program holds open");
    const auto ret = static_cast<std::int32_t>(entry[ANSWERS_E_RET]);
    const std::uint32_t request = entry[ANSWERS_E_REQUEST];
    bool same = false;
    if (entry[ANSWERS_E_KIND] == ANSWERS_KIND_IOCTL) {
        const std::uint32_t size = tobrin_ioc_size(request);
        const std::uint32_t dir = tobrin_ioc_dir(request);
        // Both buffers below have ANSWERS_SLOT_BYTES, and size, taken from the program's request,
        // becomes the length of spans over them.
        if (size > ANSWERS_SLOT_BYTES)
            return give_up("a posted request carries more than an answer holds");
        std::uint8_t in[ANSWERS_SLOT_BYTES], out[ANSWERS_SLOT_BYTES];
        answers_get_bytes(entry + ANSWERS_E_IN, in, ANSWERS_SLOT_BYTES);
        answers_get_bytes(entry + ANSWERS_E_OUT, out, ANSWERS_SLOT_BYTES);
        // The high word is widened before the shift: low 0x10 and high 0x1 make 0x100000010.
        const std::uint64_t arg =
            entry[ANSWERS_E_ARG_LO] | (std::uint64_t{entry[ANSWERS_E_ARG_HI]} << 32);
        // A request without the read direction expects no bytes, since the board clears its output
        // in that case too.
        PostedCheck check(ret, {out, (dir & TOBRIN_IOC_READ) ? size : 0}, std::nullopt, frames_);
        board_.apply_posted_ioctl(*client, request, arg, {in, (dir & TOBRIN_IOC_WRITE) ? size : 0},
                                  check);
        same = check.same();
    } else if (entry[ANSWERS_E_KIND] == ANSWERS_KIND_READ && request <= BUS_MAX_DATA) {
        // For a read, request holds the byte count, and the expected answer is an offset instead
        // of bytes.
        PostedCheck check(ret, {}, entry[ANSWERS_E_OFFSET], frames_);
        board_.apply_posted_read(*client, request, check);
        same = check.same();
    } else {
        return give_up("a posted operation of no known kind");
    }
    // By now the models have moved on and the operation is traced; that is not undone, only
    // further answers ahead stop.
    if (!same)
        give_up("the program was answered otherwise than its device answers");
}

void AnswersPage::publish(pid_t owner)
{
    if (!valid())
        return;
    if (broken_)
        owner = 0;
    const bool owned = owner != 0;
    // Comes before the page is written, because the handout and the slots are read from the models
    // as this leaves them.
    if (owned)
        board_.prepare_ahead();
    if (!owned && owner_ == 0)
        return; // nothing was given, nothing to take back
    // The number is odd during the rewrite and even after it: from 4, the page shows 5 while words
    // change and 6 at the end. A reader that sees an odd or changed number knows its copy may be
    // mixed.
    seq_ += 2;
    store(words_, ANSWERS_W_SEQ, seq_ - 1); // odd: being rewritten
    store(words_, ANSWERS_W_OWNER, static_cast<std::uint32_t>(owner));
    write_frame_handout(owned);
    write_slots(owned);
    store(words_, ANSWERS_W_SEQ, seq_);
    owner_ = owner;
    // Not cleared on a revoke, so operations still in the ring can be traced to their process.
    if (owned)
        poster_ = owner;
    // The word changes before the wake, so a waiter that still expects the old value does not go
    // to sleep. The futex is not a private one, as the page is shared between processes.
    store(words_, ANSWERS_W_WAKE, ++wake_);
    syscall(SYS_futex, words_ + ANSWERS_W_WAKE, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// Without an owner only the flags and the frame device are zeroed; the camera's other values are
// written regardless.
void AnswersPage::write_frame_handout(bool owned)
{
    const Camera::Handout h = board_.frame_handout();
    const bool reads = owned && board_.reads_ahead() && (h.holding || h.status_ahead);
    store(words_, ANSWERS_W_FLAGS, reads ? ANSWERS_READ : 0);
    const bool status = owned && h.status_ahead;
    store(words_, ANSWERS_W_FRAME_DEV, status ? tobrin_device(DeviceId::camera).bus : 0);
    store(words_, ANSWERS_W_FRAME_REQUEST, h.request);
    store(words_, ANSWERS_W_FRAME_ANSWER_SIZE, static_cast<std::uint32_t>(h.busy.size()));
    answers_put_bytes(words_ + ANSWERS_W_FRAME_BUSY, h.busy.data(), CCM_CONTROL_SIZE);
    answers_put_bytes(words_ + ANSWERS_W_FRAME_READY, h.ready.data(), CCM_CONTROL_SIZE);
    store(words_, ANSWERS_W_HOLDING, h.holding);
    store(words_, ANSWERS_W_COMPLETE, h.complete);
    store(words_, ANSWERS_W_HELD_OFFSET, static_cast<std::uint32_t>(h.held_offset));
    store(words_, ANSWERS_W_HELD_SIZE, static_cast<std::uint32_t>(h.held_size));
    store(words_, ANSWERS_W_READ_POS, static_cast<std::uint32_t>(h.read_pos));
    store(words_, ANSWERS_W_PRODUCED, static_cast<std::uint32_t>(h.produced));
    // The offset and size first: the shim takes them once it sees the number.
    store(words_, ANSWERS_W_NEXT_OFFSET, static_cast<std::uint32_t>(h.next_offset.value_or(0)));
    store(words_, ANSWERS_W_NEXT_SIZE, static_cast<std::uint32_t>(h.next_size));
    // Numbered from one past the frames produced, so 0 is free to mean no next frame: with 7
    // produced, the next is 8.
    store(words_, ANSWERS_W_NEXT_FRAME,
          h.next_offset ? static_cast<std::uint32_t>(h.produced + 1) : 0);
}

// Fills slots from the front without gaps, k counting across all devices.
void AnswersPage::write_slots(bool owned)
{
    std::uint32_t k = 0;
    for (const TobrinDevice &d : TOBRIN_DEVICES) {
        for (std::uint32_t request : board_.requests_answered_ahead(d.id)) {
            // Leaves the inner loop only; for the devices that follow, the same test stops at
            // their first request.
            if (!owned || k == ANSWERS_SLOTS)
                break;
            const std::optional<DeviceReply> r = board_.answer_ahead(d.id, request);
            const std::uint32_t size = tobrin_ioc_size(request);
            // Skipped without advancing k, so the next usable answer takes this slot.
            if (!r || size > ANSWERS_SLOT_BYTES || r->out.size() > ANSWERS_SLOT_BYTES)
                continue;
            volatile std::uint32_t *slot = words_ + ANSWERS_W_SLOTS + k * ANSWERS_SLOT_WORDS;
            // Zeroed in full, so a short answer leaves no bytes of an earlier one in the slot.
            std::uint8_t out[ANSWERS_SLOT_BYTES] = {};
            std::copy(r->out.begin(), r->out.end(), out);
            store(slot, 0, d.bus);
            store(slot, 1, request);
            store(slot, 2, static_cast<std::uint32_t>(r->ret));
            store(slot, 3, static_cast<std::uint32_t>(r->out.size()));
            answers_put_bytes(slot + 4, out, ANSWERS_SLOT_BYTES);
            ++k;
        }
    }
    // Clears the device word of the slots left over, so old answers don't linger: after 3 answers
    // from slot 3 on, and without an owner all of them.
    for (; k < ANSWERS_SLOTS; ++k)
        store(words_ + ANSWERS_W_SLOTS + k * ANSWERS_SLOT_WORDS, 0, 0);
}

} // namespace vboard
