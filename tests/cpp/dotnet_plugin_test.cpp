/*
 * Checks the .NET plugin against slices of build and test output: its name, priority and follow-on
 * plugin, which texts it detects and with what confidence, how it rewrites stack frames and
 * compiler errors, that real failures stay readable after compression, and how it normalizes
 * Windows user paths. Compression and decompression go through PluginRun, and detection goes
 * through slice_of, both from the shared stack-trace support.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugins/dotnet_plugin/dotnet_plugin.hpp"
#include "stack_trace_support.hpp"

using stack_trace_support::PluginRun;
using stack_trace_support::slice_of;
using vantrel::plugins::DotNetPlugin;

namespace {

// `dotnet build` with two compiler errors (hand-written: no .NET SDK on this machine).
const std::string kBuild =
    "MSBuild version 17.9.8+b34f75857 for .NET\n"
    "  Determining projects to restore...\n"
    "  All projects are up-to-date for restore.\n"
    "/home/dev/shop/src/Shop.Api/Program.cs(14,34): error CS1002: ; expected "
    "[/home/dev/shop/src/Shop.Api/Shop.Api.csproj]\n"
    "/home/dev/shop/src/Shop.Api/Orders/OrderService.cs(27,13): error CS0103: The name 'repo' does not exist "
    "in the "
    "current context [/home/dev/shop/src/Shop.Api/Shop.Api.csproj]\n"
    "\n"
    "Build FAILED.\n"
    "\n"
    "    0 Warning(s)\n"
    "    2 Error(s)\n";

// `dotnet test` with one failing xUnit test and its stack trace.
const std::string kTest =
    "  Failed Shop.Tests.OrderServiceTests.Total_includes_tax [12 ms]\n"
    "  Error Message:\n"
    "   Assert.Equal() Failure: Values differ\n"
    "Expected: 107.5\n"
    "Actual:   100\n"
    "  Stack Trace:\n"
    "     at Shop.Tests.OrderServiceTests.Total_includes_tax() in "
    "/home/dev/shop/tests/Shop.Tests/OrderServiceTests.cs:line 31\n"
    "   at System.RuntimeMethodHandle.InvokeMethod(Object target, Void** arguments, Signature sig, Boolean "
    "isConstructor)\n"
    "   at System.Reflection.MethodBaseInvoker.InvokeWithNoArgs(Object obj, BindingFlags invokeAttr)\n"
    "\n"
    "Failed!  - Failed:     1, Passed:    11, Skipped:     0, Total:    12, Duration: 48 ms - Shop.Tests.dll "
    "(net8.0)";

}  // namespace

TEST(DotNetPlugin, Identity) {
  const DotNetPlugin plugin;
  EXPECT_EQ(plugin.name(), "dotnet");
  EXPECT_EQ(plugin.priority(), 120);
  EXPECT_EQ(plugin.next_plugins(), std::vector<std::string>{"smart_path"});
}

TEST(DotNetPlugin, Detect) {
  const std::string frame = "   at App.Program.Main(String[] args) in C:\\src\\Program.cs:line 12\n";
  const std::string error = "Program.cs(10,5): error CS1002: ; expected\n";
  struct Case {
    std::string text;
    bool matched;
    float confidence;
  };
  // Expected confidences are 0.4 for a frame alone, 0.5 for a compiler error alone, 0.7 for a
  // frame under an exception line, 0.9 for a frame plus an error, and 1.0 with a Microsoft.Build
  // line before both. Text that only mentions namespaces, has "at" inside a line, holds JVM frames
  // or is empty must not match.
  const std::vector<Case> cases = {
      {"using System.Collections.Generic;\nvar list = new System.Collections.ArrayList();\n", false, 0.0f},
      {frame, true, 0.4f},
      {"System.InvalidOperationException: boom\n" + frame, true, 0.7f},
      {error, true, 0.5f},
      {frame + error, true, 0.9f},
      {"Microsoft.Build\n" + frame + error, true, 1.0f},
      {"we met at noon (sharp)\n", false, 0.0f},
      // Any white space may stand before "at", a no-break space included.
      {"x\n\u00a0 at App.Program.Main(String[] args)\n", true, 0.4f},
      {"what at all\n  at App.Program.Main()", true, 0.4f},
      // JVM frames have the same shape with a source position where .NET lists parameters.
      {"java.lang.IllegalStateException: boom\n\tat com.shop.Cart.total(Cart.java:21)\n"
       "\tat java.base/jdk.internal.reflect.NativeMethodAccessorImpl.invoke0(Native Method)\n",
       false, 0.0f},
      {"", false, 0.0f},
  };
  const DotNetPlugin plugin;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto [matched, confidence, note] = plugin.detect(slice_of(c.text));
    EXPECT_EQ(matched, c.matched);
    // Confidence is compared only on a match; the 0.0 given for unmatched cases is never checked.
    if (matched) {
      EXPECT_FLOAT_EQ(confidence, c.confidence);
    }
  }
}

TEST(DotNetPlugin, Rewrites) {
  struct Case {
    std::string in;
    std::string out;
  };
  // A frame line is rebuilt with a two-space indent and its parameter list cut to "(...)".
  // Anything after the closing parenthesis is dropped except an " in <path>:line N" tail, and a
  // line break is added. An error line only has its runs of blanks squeezed to single spaces and
  // gets no line break. The empty slice stays empty.
  const std::vector<Case> cases = {
      {"   at App.Services.Worker.Run(String name, Int32 count) in C:\\src\\Worker.cs:line 42",
       "  at App.Services.Worker.Run(...) in C:\\src\\Worker.cs:line 42\n"},
      // Three bytes longer, returned all the same.
      {"  at App.Program.Main()", "  at App.Program.Main(...)\n"},
      {"\tat App.Program.<Main>b__0_0(Object s) extra words", "  at App.Program.<Main>b__0_0(...)\n"},
      {"Program.cs(10,5):  error   CS1002:  ; expected", "Program.cs(10,5): error CS1002: ; expected"},
      // The blanks of the error pattern take a line break too: the two lines become one.
      {"Program.cs(10,5):\nerror CS1002: ; expected", "Program.cs(10,5): error CS1002: ; expected"},
      {"Program.cs(10,5): warning CS0168: unused", "Program.cs(10,5): warning CS0168: unused"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    PluginRun run;
    EXPECT_EQ(run.compress(DotNetPlugin(), c.in), c.out);
  }
  // Built with the arguments (false, true), the plugin leaves the same frame untouched, so the
  // frame rewriting depends on those constructor arguments.
  PluginRun run;
  EXPECT_EQ(run.compress(DotNetPlugin(false, true), "  at App.Program.Main()"), "  at App.Program.Main()");
}

// Compression must keep both error lines with their file positions, the build verdict, the failing
// test's name, each frame in its collapsed form and the summary line.
TEST(DotNetPlugin, FailuresStayReadable) {
  const DotNetPlugin plugin;
  PluginRun run;
  const std::string build = run.compress(plugin, kBuild);
  EXPECT_NE(build.find("/home/dev/shop/src/Shop.Api/Program.cs(14,34): error CS1002: ; expected"),
            std::string::npos);
  EXPECT_NE(build.find("OrderService.cs(27,13): error CS0103: The name 'repo' does not exist"),
            std::string::npos);
  EXPECT_NE(build.find("Build FAILED."), std::string::npos);

  const std::string test = run.compress(plugin, kTest);
  EXPECT_NE(test.find("  Failed Shop.Tests.OrderServiceTests.Total_includes_tax [12 ms]"), std::string::npos);
  EXPECT_NE(test.find("  at Shop.Tests.OrderServiceTests.Total_includes_tax(...) in "
                      "/home/dev/shop/tests/Shop.Tests/OrderServiceTests.cs:line 31\n"),
            std::string::npos)
      << test;
  EXPECT_NE(test.find("  at System.RuntimeMethodHandle.InvokeMethod(...)\n"), std::string::npos) << test;
  EXPECT_NE(test.find("Failed!  - Failed:     1"), std::string::npos);
  // The rewritten text ends with a line break although the slice did not.
  EXPECT_TRUE(test.ends_with("(net8.0)\n"));
  // Decompressing the compressed text must give it back unchanged.
  EXPECT_EQ(run.decompress(plugin, test), test);
}

// Any drive letter becomes upper-case C: and the segment after Users becomes [USER], whatever its
// case or dots; a Unix home path is left as it is.
TEST(DotNetPlugin, Normalize) {
  const DotNetPlugin plugin;
  EXPECT_EQ(plugin.normalize("D:\\Users\\jane.doe\\source\\App.cs and c:\\Users\\bob\\x"),
            "C:\\Users\\[USER]\\source\\App.cs and C:\\Users\\[USER]\\x");
  EXPECT_EQ(plugin.normalize("/home/jane/x"), "/home/jane/x");
}
