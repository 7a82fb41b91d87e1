// The stack tool on small call graphs in GCC's .ci format: the deepest path and its figure,
// indirect calls, calls outside the graph, and the graphs whose depth cannot be known.
#include "arm_env.h"
#include "process_runner.h"

#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace
{

using testsupport::RunResult;
using testsupport::TempDir;

// The title is the key that edges refer to, while the signature is the text the tool prints. The
// doubled backslash writes a backslash and an n into the label, not a line break. A size of 16
// gives the label's last part as "16 bytes (static)".
std::string node(const std::string &title, const std::string &signature, int bytes,
                 const char *kind = "static")
{
    return "node: { title: \"" + title + "\" label: \"" + signature + "\\nf.c:1:1\\n" +
           std::to_string(bytes) + " bytes (" + kind + ")\" }\n";
}

// A node without a byte figure stands for a function that this file calls but does not define. A
// definition in another file can still supply the figure, as the first test does for b.
std::string outside(const std::string &title)
{
    return "node: { title: \"" + title + "\" label: \"" + title +
           "\\n<built-in>\" shape : ellipse }\n";
}

// Both ends are titles, so a function whose title differs from its signature must be linked by its
// title.
std::string edge(const std::string &from, const std::string &to)
{
    return "edge: { sourcename: \"" + from + "\" targetname: \"" + to + "\" label: \"f.c:2:3\" }\n";
}

// Each text becomes its own unitN.ci file in dir, and the options go before the file names.
// Numbering starts at 0 on each call, so calls that share a dir overwrite the earlier graphs, and
// only the files of the current call reach the tool.
RunResult depth(const TempDir &dir, const std::vector<std::string> &files_text,
                const std::vector<std::string> &options = {})
{
    std::vector<std::string> argv = {armtest::stack_depth_tool()};
    argv.insert(argv.end(), options.begin(), options.end());
    for (std::size_t i = 0; i < files_text.size(); ++i) {
        std::string path = dir.file("unit" + std::to_string(i) + ".ci");
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the tool starts.
        std::ofstream(path) << "graph: { title: \"unit" << i << "\"\n" << files_text[i] << "}\n";
        argv.push_back(path);
    }
    return testsupport::run_process(argv);
}

// main (16) calls a (100) and b (40); b calls c (200), which calls the C library. Across two
// files, as a program's objects: b's definition is in the second.
TEST(StackDepth, NamesTheDeepestPathAcrossFiles)
{
    TempDir dir;
    auto first = node("main", "int main()", 16) + outside("b") + edge("main", "a") +
                 edge("main", "b") + node("a", "void a()", 100) + outside("printf") +
                 edge("a", "printf");
    // The title with a file prefix is the key of a file-local function; the expected output shows
    // its signature, void c(), instead.
    auto second = node("b", "void b()", 40) + node("f.c:_ZL1cv", "void c()", 200) +
                  edge("b", "f.c:_ZL1cv") + outside("memcpy") + edge("f.c:_ZL1cv", "memcpy");
    auto result = depth(dir, {first, second});
    ASSERT_EQ(result.status, 0) << result.err;
    // The path through a comes to 16 + 100 = 116 and the one through b to 16 + 40 + 200 = 256.
    // Although the first file shows b as outside, its definition in the second keeps it off the
    // list of uncounted calls. That list covers the whole graph, so printf is there although only
    // a calls it.
    EXPECT_EQ(result.out, "deepest stack: 256 bytes, from int main()\n"
                          "      16  int main()\n"
                          "      40  void b()\n"
                          "     200  void c()\n"
                          "the deepest function calls outside the graph: memcpy\n"
                          "calls outside the graph, not counted: memcpy printf\n");
}

TEST(StackDepth, IndirectCallsReachTheNamedFunctions)
{
    TempDir dir;
    // No edge leads to small, large or unnamed, so only the --indirect option can bring them into
    // a path.
    auto graph = node("main", "int main()", 8) + outside("__indirect_call") +
                 edge("main", "__indirect_call") + node("small", "int small(int)", 24) +
                 node("large", "int large(int)", 600) + node("unnamed", "int unnamed(int)", 5000);
    // Without candidates the tool must fail rather than print a figure that leaves the indirect
    // call out.
    auto unresolved = depth(dir, {graph});
    EXPECT_EQ(unresolved.status, 1);
    EXPECT_NE(unresolved.err.find("an indirect call in int main() may reach no known function"),
              std::string::npos)
        << unresolved.err;

    // The deepest candidate counts: 8 + 600 = 608. The 5000 bytes of unnamed stay out because the
    // option does not list it, and printf is accepted although the graph has no node for it.
    auto resolved = depth(dir, {graph}, {"--indirect", "small,large,printf"});
    ASSERT_EQ(resolved.status, 0) << resolved.err;
    EXPECT_NE(resolved.out.find("deepest stack: 608 bytes"), std::string::npos) << resolved.out;
    EXPECT_NE(resolved.out.find("int large(int)"), std::string::npos) << resolved.out;
}

TEST(StackDepth, RefusesGraphsWithoutABound)
{
    TempDir dir;
    struct Case {
        const char *label;
        std::string graph;
        std::string message;
    };
    // The mutual case expects only the start of the message, so it holds whichever of p and q the
    // tool names.
    const Case cases[] = {
        {"recursion",
         node("main", "int main()", 8) + node("r", "void r()", 16) + edge("main", "r") +
             edge("r", "r"),
         "recursion through void r()"},
        {"mutual_recursion",
         node("main", "int main()", 8) + node("p", "void p()", 16) + node("q", "void q()", 16) +
             edge("main", "p") + edge("p", "q") + edge("q", "p"),
         "recursion through"},
        {"variable_frame",
         node("main", "int main()", 8) + node("v", "void v()", 16, "dynamic") + edge("main", "v"),
         "void v() has a frame of unbounded size"},
    };
    for (const auto &c : cases) {
        auto result = depth(dir, {c.graph});
        EXPECT_EQ(result.status, 1) << c.label;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.label << ": " << result.err;
    }

    // A bounded variable frame counts its bound.
    auto bounded = depth(dir, {node("main", "int main()", 8, "dynamic,bounded")});
    EXPECT_EQ(bounded.status, 0) << bounded.err;
    EXPECT_NE(bounded.out.find("deepest stack: 8 bytes"), std::string::npos) << bounded.out;
}

// Status 2 marks a run that could not begin properly, apart from the status 1 given for a graph
// whose depth has no bound.
TEST(StackDepth, BadUse)
{
    TempDir dir;
    auto no_files = testsupport::run_process({armtest::stack_depth_tool()});
    EXPECT_EQ(no_files.status, 2);
    EXPECT_NE(no_files.err.find("usage"), std::string::npos) << no_files.err;

    // Runs the tool directly because depth() would create the file that has to be missing.
    auto missing = testsupport::run_process({armtest::stack_depth_tool(), dir.file("none.ci")});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("cannot read"), std::string::npos) << missing.err;

    // The same graph fails with the default root and passes once --root names a function it
    // contains.
    auto no_root = depth(dir, {node("start", "void start()", 8)});
    EXPECT_EQ(no_root.status, 2);
    EXPECT_NE(no_root.err.find("no function main"), std::string::npos) << no_root.err;
    auto other_root = depth(dir, {node("start", "void start()", 8)}, {"--root", "start"});
    EXPECT_EQ(other_root.status, 0) << other_root.err;
}

} // namespace
