/*
 * Tests the Unity/Unreal engine-log plugin through its public calls. It checks name and priority,
 * and detection with a confidence for Unity and Unreal lines. It checks that runs of asset-loading
 * lines collapse into one summary line. Uppercase GUIDs, repeated line heads and repeated source
 * folders become references that resolve back to the exact input, while a run with references off
 * keeps such text as written. Last, normalize masks GUIDs and addresses. PluginRun and slice_of
 * come from the shared stack-trace test support.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugins/unity_unreal_plugin/unity_unreal_plugin.hpp"
#include "stack_trace_support.hpp"

using stack_trace_support::PluginRun;
using stack_trace_support::slice_of;
using vantrel::plugins::UnityUnrealPlugin;

namespace {

// Appends the index to each line, so the lines differ. For example, repeat_lines("x", 2) gives
// "x0\nx1\n".
std::string repeat_lines(const std::string& line, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += line + std::to_string(i) + "\n";
  return out;
}

// An Unreal build-and-cook log (hand-written: no engine on this machine).
const std::string kUnreal =
    "LogInit: Display: Running engine for game: ShooterGame\n"
    "LogLinker: Warning: Unable to load /Game/Weapons/Rifle/BP_Rifle.uasset\n"
    "LogUObjectGlobals: Loading /Game/Maps/Level1.uasset\n"
    "LogUObjectGlobals: Loading /Game/Maps/Level2.uasset\n"
    "LogUObjectGlobals: Loading /Game/Maps/Level3.uasset\n"
    "LogUObjectGlobals: Loading /Game/Maps/Level4.uasset\n"
    "LogUObjectGlobals: Loading /Game/Maps/Level5.uasset\n"
    "LogUObjectGlobals: Loading /Game/Maps/Level6.uasset\n"
    "LogShaderCompilers: Display: Shader compilation finished\n"
    "Error: /home/ci/ShooterGame/Source/ShooterGame/Weapon.cpp(88): error C2065: 'Ammo': undeclared "
    "identifier\n"
    "LogHAL: Error: Cook failed.\n";

}  // namespace

TEST(UnityUnrealPlugin, Identity) {
  const UnityUnrealPlugin plugin;
  EXPECT_EQ(plugin.name(), "unity_unreal");
  EXPECT_EQ(plugin.priority(), 88);
}

TEST(UnityUnrealPlugin, Detect) {
  struct Case {
    std::string text;
    bool matched;
    float confidence;
  };
  // An Unreal line counts only with a "Log" category and a verbosity such as Warning or Display.
  // Such lines must make up at least half of the text: in the eight-line case only three begin
  // with "Log". "Login", "Logout" and "Logs" are not categories.
  const std::vector<Case> cases = {
      {"LogHAL: Display: Platform has 8 cores\n", true, 0.9f},
      {"Unloading 12 unused Assets to reduce memory usage.\n", true, 0.9f},
      {"Building AssetBundle 'ui'\n", true, 0.9f},
      {"Loading the materials from Stone.mat\n", true, 0.8f},
      {"Loading Texture.prefab\n", true, 0.8f},
      {"Loading config from ~/.bashrc\n", false, 0.0f},
      // Unreal's own lines: a Log category at the line start (after a file log's time and frame),
      // one of them with its verbosity, half of the lines at least.
      {"LogInit: Engine Version: 5.3.2\nLogNet: Warning: bad header\nLogStats: walk 0.1 s\n", true, 0.9f},
      {"[2024.03.12-10.55.01:123][  0]LogInit: Display: Running\n"
       "[2024.03.12-10.55.01:124][  0]LogPakFile: Found pak\n"
       "[2024.03.12-10.55.01:125][  1]LogNet: Error: lost\n",
       true, 0.9f},
      {"LogInit: Engine Version: 5.3.2\nLogNet: bad header\nLogStats: walk 0.1 s\n", false, 0.0f},
      {"LogNet: Warning: bad header\nplain\nplain\nplain\nLogA: x\nLogB: y\nplain\nplain\n", false, 0.0f},
      {"Login: Warning: expired\nLogout: Error: x\nLogs: Display: y\n", false, 0.0f},
      // Unity's own lines: a message's source stamp, the version banner, batch mode's end.
      {"Scripts have compiler errors.\n(Filename: ./Runtime/Utilities/Argv.cpp Line: 376)\n", true, 0.9f},
      {"Built from '2022.3/staging' branch; Version is '2022.3.20f1 (61c2feb0970d) revision 6406910'\n", true,
       0.9f},
      {"Aborting batchmode due to failure:\nScripts have compiler errors.\n", true, 0.9f},
      {"See (Filename: x) in the notes.\nBuilt from 'main' today.\nrun it in batchmode\n", false, 0.0f},
      {"", false, 0.0f},
  };
  const UnityUnrealPlugin plugin;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Confidence is checked only for matched cases; the note is unused.
    const auto [matched, confidence, note] = plugin.detect(slice_of(c.text));
    EXPECT_EQ(matched, c.matched);
    if (matched) {
      EXPECT_FLOAT_EQ(confidence, c.confidence);
    }
  }
}

TEST(UnityUnrealPlugin, AssetRuns) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string five = repeat_lines("Loading Object Mesh_", 5);
  // Six loading lines collapse into a count and five stay as written. The output always ends in a
  // line break, even when the input ends without one.
  const std::vector<Case> cases = {
      {repeat_lines("Loading Object Mesh_", 6), "[ENGINE_ASSETS: 6 objects loaded]\n"},
      {five, five},
      {repeat_lines("Loading /Game/Maps/Level.uasset #", 7) + "done",
       "[ENGINE_ASSETS: 7 objects loaded]\ndone\n"},
      // ".prefab" helps detection but is not an asset-loading line.
      {repeat_lines("Loading Texture.prefab #", 6), repeat_lines("Loading Texture.prefab #", 6)},
      {"no final break", "no final break\n"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // A fresh run with references off is built for each case, so no state passes between cases.
    PluginRun run(false);
    EXPECT_EQ(run.compress(UnityUnrealPlugin(), c.in), c.out);
  }
}

// A 32-digit hex GUID is replaced only in uppercase; the lowercase one stays in the output.
TEST(UnityUnrealPlugin, GuidsAndPathsBecomeReferences) {
  const UnityUnrealPlugin plugin;
  PluginRun run;
  const std::string upper = "guid: 0123456789ABCDEF0123456789ABCDEF in scene\n";
  const std::string lower = "guid: 0123456789abcdef0123456789abcdef in scene\n";
  const std::string out = run.compress(plugin, upper + lower);
  EXPECT_NE(out.find("guid: $M"), std::string::npos) << out;
  EXPECT_NE(out.find(lower), std::string::npos) << out;
  EXPECT_EQ(out.find("0123456789ABCDEF0123456789ABCDEF"), std::string::npos) << out;

  const std::string log = run.compress(plugin, kUnreal);
  EXPECT_NE(log.find("[ENGINE_ASSETS: 6 objects loaded]\n"), std::string::npos) << log;
  EXPECT_NE(log.find("error C2065: 'Ammo': undeclared identifier"), std::string::npos) << log;
  EXPECT_NE(log.find("LogHAL: Error: Cook failed."), std::string::npos) << log;
  // Decompressing the compressed log gives back that same text, so the asset summary is not
  // expanded.
  EXPECT_EQ(run.decompress(plugin, log), log);

  PluginRun unbound(false);
  // With references off, the uppercase GUID line comes back as written.
  EXPECT_EQ(unbound.compress(plugin, upper), upper);
}

// An engine log's repeated line heads and source folders are written once each; a head or a
// folder met once stays as it is, and the lines read back exactly.
TEST(UnityUnrealPlugin, RepeatedHeadsAndFoldersBecomeReferences) {
  const UnityUnrealPlugin plugin;
  const std::string crash =
      "[2024.03.12-10.41.15:004][451]LogOutputDevice: Error: Ensure condition failed: IsValid(Owner)\n"
      "[2024.03.12-10.41.15:004][451]LogOutputDevice: Error: Stack: \n"
      "[2024.03.12-10.41.15:004][451]LogOutputDevice: Error: [Callstack] 0x00007ffb4a2c1f3e "
      "UnrealEditor-Engine.dll!UActorComponent::RegisterComponentWithWorld() "
      "[D:\\build\\++UE5\\Sync\\Engine\\Source\\Runtime\\Engine\\Private\\Components\\ActorComponent.cpp:1342]\n"
      "[2024.03.12-10.41.15:004][451]LogOutputDevice: Error: [Callstack] 0x00007ffb4a2b0c17 "
      "UnrealEditor-Engine.dll!AActor::IncrementalRegisterComponents() "
      "[D:\\build\\++UE5\\Sync\\Engine\\Source\\Runtime\\Engine\\Private\\Components\\SceneComponent.cpp:5104]\n"
      "[2024.03.12-10.41.16:244][502]LogExit: Executing StaticShutdownAfterError\n";
  PluginRun run;
  const std::string out = run.compress(plugin, crash);
  // The head "[...][451]LogOutputDevice" opens four lines, and the folder path repeats, so both
  // become references. The LogExit head occurs once and stays.
  EXPECT_EQ(out.find("[451]LogOutputDevice"), std::string::npos) << out;
  EXPECT_EQ(out.find("Private\\Components"), std::string::npos) << out;
  EXPECT_NE(out.find("[2024.03.12-10.41.16:244][502]LogExit: Executing StaticShutdownAfterError"), std::string::npos)
      << out;
  // Resolving through the manager's snapshot must rebuild the crash text exactly.
  EXPECT_EQ(run.manager->snapshot().resolve_recursive(out), crash);
}

TEST(UnityUnrealPlugin, Normalize) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Addresses with 8 hex digits are masked and those with 7 are not. Of 18 digits only the first
  // 16 are masked, leaving "12". Only uppercase GUIDs become "[GUID]".
  const std::vector<Case> cases = {
      {"id 0123456789ABCDEF0123456789ABCDEF", "id [GUID]"},
      {"id 0123456789abcdef0123456789abcdef", "id 0123456789abcdef0123456789abcdef"},
      {"at 0x7ffe1234", "at 0x[ADDR]"},
      {"at 0x7ffe123", "at 0x7ffe123"},
      {"at 0x0123456789abcdef12", "at 0x[ADDR]12"},
  };
  const UnityUnrealPlugin plugin;
  for (const Case& c : cases) EXPECT_EQ(plugin.normalize(c.in), c.out) << c.in;
}
