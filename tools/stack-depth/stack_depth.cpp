// stack-depth: the deepest stack a program's own code can reach, from GCC's call graph with
// stack use (-fstack-usage -fcallgraph-info=su, one .ci file per object), and the path that
// reaches it.
//
//   stack-depth [--root NAME] [--indirect NAME,...] [--readelf READELF] FILE...
//
// FILE is a .ci file, or an object whose .ci lies beside it (x.cpp.o: x.cpp.ci). An indirect
// call may reach any function whose address the code takes: with --readelf those are read
// from the objects' relocations (a data word holding a function's address), --indirect names
// more. Calls of functions outside the graph (the C library, the compiler's helpers) add
// nothing and are listed. Recursion, a frame of unbounded size and an indirect call with no
// candidate are errors: the depth would not be known.
//
// Exit status: 0 the depth is printed, 1 it cannot be known, 2 bad use or unreadable input.
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{

constexpr const char *INDIRECT = "__indirect_call";

struct Function {
    std::string label;       // the signature, the first line of GCC's label
    std::optional<long> own; // bytes of its own frame; none for functions outside the graph
    bool unbounded = false;  // a frame of dynamic size without a bound
    std::set<std::string> callees;
};

using Graph = std::map<std::string, Function>;

struct Failure {
    std::string message;
};

// A readable name: the signature GCC writes first in the label, or, where that is cut short
// (variadic functions), the demangled title ("file:" marks a function local to a file).
std::string readable(const std::string &title, const std::string &label)
{
    std::string signature = label.substr(0, label.find("\\n"));
    if (signature.find('(') != std::string::npos && signature.front() != ')')
        return signature;
    std::string symbol = title.substr(title.rfind(':') + 1);
    int status = 0;
    char *demangled = abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled != nullptr ? demangled : symbol;
    std::free(demangled);
    return name;
}

// Reads one .ci file (VCG: one node or edge a line) into the graph.
void read_graph(const std::string &path, Graph &graph)
{
    std::ifstream in(path);
    if (!in)
        throw Failure{"cannot read " + path};
    static const std::regex node(R"re(^node: \{ title: "([^"]*)" label: "((?:[^"\\]|\\.)*)")re");
    static const std::regex edge(R"re(^edge: \{ sourcename: "([^"]*)" targetname: "([^"]*)")re");
    static const std::regex frame(R"re(\\n([0-9]+) bytes \(([a-z,]+)\)$)re");
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_search(line, m, node)) {
            Function &f = graph[m[1]];
            std::string label = m[2];
            if (f.label.empty())
                f.label = readable(m[1], label);
            std::smatch size;
            if (std::regex_search(label, size, frame)) {
                f.label = readable(m[1], label);
                f.own = std::stol(size[1]);
                f.unbounded = size[2] == "dynamic";
            }
        } else if (std::regex_search(line, m, edge)) {
            graph[m[1]].callees.insert(m[2]);
        }
    }
}

// Functions whose address lies in a data word of the objects (R_ARM_ABS32 and the like:
// calls use R_ARM_CALL or R_ARM_JUMP24), the ones an indirect call may reach.
std::set<std::string> address_taken(const std::string &readelf,
                                    const std::vector<std::string> &objects)
{
    std::set<std::string> names;
    for (const auto &object : objects) {
        std::string command = "'" + readelf + "' -rW '" + object + "'";
        FILE *pipe = popen(command.c_str(), "r");
        if (pipe == nullptr)
            throw Failure{"cannot run " + readelf};
        char buf[1024];
        while (std::fgets(buf, sizeof buf, pipe) != nullptr) {
            std::istringstream fields(buf);
            std::string offset, info, type, value, symbol;
            if (fields >> offset >> info >> type >> value >> symbol &&
                (type == "R_ARM_ABS32" || type == "R_ARM_REL32" || type == "R_ARM_GOTOFF32"))
                names.insert(symbol);
        }
        if (pclose(pipe) != 0)
            throw Failure{readelf + " cannot read " + object};
    }
    return names;
}

struct Depth {
    long bytes = 0;
    std::vector<std::string> path; // from the function down
};

class Walker
{
  public:
    Walker(const Graph &graph, std::set<std::string> indirect)
        : graph_(graph), indirect_(std::move(indirect))
    {
    }

    Depth deepest(const std::string &name)
    {
        if (auto it = done_.find(name); it != done_.end())
            return it->second;
        if (!on_path_.insert(name).second)
            throw Failure{"recursion through " + label(name) + ": the depth has no bound"};
        const Function &f = graph_.at(name);
        if (f.unbounded)
            throw Failure{label(name) + " has a frame of unbounded size"};
        Depth best;
        for (const auto &callee : callees(name, f)) {
            if (!graph_.count(callee) || !graph_.at(callee).own) {
                outside_.insert(callee);
                continue;
            }
            Depth d = deepest(callee);
            if (d.bytes > best.bytes || best.path.empty())
                best = d;
        }
        best.bytes += *f.own;
        best.path.insert(best.path.begin(), name);
        on_path_.erase(name);
        done_[name] = best;
        return best;
    }

    std::string label(const std::string &name) const
    {
        auto it = graph_.find(name);
        return it == graph_.end() || it->second.label.empty() ? name : it->second.label;
    }

    const std::set<std::string> &outside() const { return outside_; }

  private:
    std::set<std::string> callees(const std::string &name, const Function &f)
    {
        std::set<std::string> all;
        for (const auto &callee : f.callees) {
            if (callee != INDIRECT) {
                all.insert(callee);
                continue;
            }
            bool any = false;
            for (const auto &target : indirect_)
                if (graph_.count(target) && graph_.at(target).own) {
                    all.insert(target);
                    any = true;
                }
            if (!any)
                throw Failure{"an indirect call in " + label(name) +
                              " may reach no known function: name its targets with --indirect"};
        }
        return all;
    }

    const Graph &graph_;
    std::set<std::string> indirect_;
    std::map<std::string, Depth> done_;
    std::set<std::string> on_path_;
    std::set<std::string> outside_;
};

std::vector<std::string> split(const std::string &text)
{
    std::vector<std::string> parts;
    std::istringstream in(text);
    std::string part;
    while (std::getline(in, part, ','))
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

int usage()
{
    std::fputs(
        "usage: stack-depth [--root NAME] [--indirect NAME,...] [--readelf READELF] FILE...\n",
        stderr);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    std::string root = "main";
    std::string readelf;
    std::set<std::string> indirect;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if ((arg == "--root" || arg == "--indirect" || arg == "--readelf") && i + 1 < argc) {
            std::string value = argv[++i];
            if (arg == "--root")
                root = value;
            else if (arg == "--readelf")
                readelf = value;
            else
                for (const auto &name : split(value))
                    indirect.insert(name);
        } else if (arg.starts_with("--")) {
            return usage();
        } else {
            files.push_back(arg);
        }
    }
    if (files.empty())
        return usage();

    try {
        Graph graph;
        std::vector<std::string> objects;
        for (const auto &file : files) {
            if (file.ends_with(".o")) {
                objects.push_back(file);
                read_graph(file.substr(0, file.size() - 2) + ".ci", graph);
            } else {
                read_graph(file, graph);
            }
        }
        if (!readelf.empty())
            indirect.merge(address_taken(readelf, objects));
        if (!graph.count(root) || !graph.at(root).own) {
            std::fprintf(stderr, "stack-depth: no function %s in the call graph\n", root.c_str());
            return 2;
        }
        Walker walker(graph, indirect);
        Depth d;
        try {
            d = walker.deepest(root);
        } catch (const Failure &f) {
            std::fprintf(stderr, "stack-depth: %s\n", f.message.c_str());
            return 1;
        }
        std::printf("deepest stack: %ld bytes, from %s\n", d.bytes, walker.label(root).c_str());
        for (const auto &name : d.path)
            std::printf("  %6ld  %s\n", *graph.at(name).own, walker.label(name).c_str());
        const auto &last = graph.at(d.path.back());
        std::string leaving;
        for (const auto &callee : last.callees)
            if (walker.outside().count(callee))
                leaving += (leaving.empty() ? "" : ", ") + callee;
        if (!leaving.empty())
            std::printf("the deepest function calls outside the graph: %s\n", leaving.c_str());
        std::string all;
        for (const auto &name : walker.outside())
            all += (all.empty() ? "" : " ") + name;
        std::printf("calls outside the graph, not counted: %s\n",
                    all.empty() ? "none" : all.c_str());
    } catch (const Failure &f) {
        std::fprintf(stderr, "stack-depth: %s\n", f.message.c_str());
        return 2;
    }
    return 0;
}
