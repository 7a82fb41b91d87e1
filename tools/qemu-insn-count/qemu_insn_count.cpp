// A TCG plugin for qemu-user that counts the guest instructions executed, in the whole
// program or only those whose address lies in [lo, hi). Load it with
//   qemu-arm -plugin libqemu-insn-count.so,lo=0x10400,hi=0x10600,out=count.txt ...
// The count is written at exit as "insns N" to the out file, or to QEMU's log (-d plugin).
#include "qemu_plugin_api.h"

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
QEMU_PLUGIN_EXPORT extern const int qemu_plugin_version;
const int qemu_plugin_version = QEMU_PLUGIN_VERSION;
}

namespace
{

// One guest CPU in user mode for our single-threaded programs, so a plain counter serves.
uint64_t insn_count;
uint64_t range_lo;
uint64_t range_hi = UINT64_MAX;
bool whole_program = true;
// A plain array: qemu-user runs the plugin's exit callback after the plugin's static
// destructors, so a std::string here would already be destroyed when the count is written.
char out_path[PATH_MAX];

void report_error(const char *what, const char *value)
{
    std::fprintf(stderr, "qemu-insn-count: %s: %s\n", what, value);
}

bool parse_address(const char *text, uint64_t &value)
{
    if (*text == '\0')
        return false;
    char *end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text, &end, 0);
    if (errno != 0 || *end != '\0' || *text == '-')
        return false;
    value = v;
    return true;
}

void translate_tb(qemu_plugin_id_t, struct qemu_plugin_tb *tb)
{
    size_t n = qemu_plugin_tb_n_insns(tb);
    if (whole_program) {
        qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, &insn_count, n);
        return;
    }
    // A block may start outside the range and run into it, so decide per instruction.
    for (size_t i = 0; i < n; ++i) {
        struct qemu_plugin_insn *insn = qemu_plugin_tb_get_insn(tb, i);
        uint64_t addr = qemu_plugin_insn_vaddr(insn);
        if (addr >= range_lo && addr < range_hi)
            qemu_plugin_register_vcpu_insn_exec_inline(insn, QEMU_PLUGIN_INLINE_ADD_U64,
                                                       &insn_count, 1);
    }
}

void at_exit(qemu_plugin_id_t, void *)
{
    char line[64];
    std::snprintf(line, sizeof line, "insns %" PRIu64 "\n", insn_count);
    if (out_path[0] == '\0') {
        qemu_plugin_outs(line);
        return;
    }
    FILE *f = std::fopen(out_path, "w");
    if (!f) {
        report_error("cannot write the count to", out_path);
        return;
    }
    std::fputs(line, f);
    if (std::fclose(f) != 0)
        report_error("cannot write the count to", out_path);
}

} // namespace

extern "C" QEMU_PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *,
                                                      int argc, char **argv)
{
    bool have_lo = false, have_hi = false;
    for (int i = 0; i < argc; ++i) {
        const char *arg = argv[i];
        const char *eq = std::strchr(arg, '=');
        if (!eq) {
            report_error("argument is not name=value", arg);
            return -1;
        }
        std::string name(arg, static_cast<size_t>(eq - arg));
        const char *value = eq + 1;
        if (name == "lo" || name == "hi") {
            uint64_t v = 0;
            if (!parse_address(value, v)) {
                report_error("not an address", arg);
                return -1;
            }
            (name == "lo" ? range_lo : range_hi) = v;
            (name == "lo" ? have_lo : have_hi) = true;
        } else if (name == "out") {
            if (*value == '\0') {
                report_error("empty file name", arg);
                return -1;
            }
            if (std::strlen(value) >= sizeof out_path) {
                report_error("file name too long", arg);
                return -1;
            }
            std::strcpy(out_path, value);
        } else {
            report_error("unknown argument (lo, hi, out)", arg);
            return -1;
        }
    }
    if (have_lo != have_hi) {
        report_error("an address range needs both lo and hi",
                     have_lo ? "hi missing" : "lo missing");
        return -1;
    }
    if (have_lo && range_lo >= range_hi) {
        report_error("empty address range", "lo must be below hi");
        return -1;
    }
    whole_program = !have_lo;
    qemu_plugin_register_vcpu_tb_trans_cb(id, translate_tb);
    qemu_plugin_register_atexit_cb(id, at_exit, nullptr);
    return 0;
}
