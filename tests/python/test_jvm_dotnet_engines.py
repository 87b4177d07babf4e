"""Maven, Gradle, Spring Boot, .NET and game-engine logs through the module. The outputs are
written by hand to look like the real tools (none of them is installed here). A log on its own
is one slice and shows the plugin's forms with their references resolved; the same log between
ordinary lines is cut into several slices, and there the ordinary lines come back in place and
every failure line stays readable."""

import json
import re

import vantrel

NOTES = "".join(f"release note {i}: moved the scheduler window by {i} minutes\n" for i in range(40))
CLOSING = "uploaded artifacts to the shared bucket\n"


def restored(tool_output):
    doc = vantrel.compress(NOTES + "\n" + tool_output + "\n" + CLOSING)
    out = vantrel.decompress(doc)
    assert out.startswith(NOTES)
    assert out.endswith(CLOSING)
    return json.loads(doc), out


def alone(tool_output):
    doc = vantrel.compress(tool_output)
    return json.loads(doc), vantrel.decompress(doc)


def assert_lines(out, lines):
    have = out.splitlines()
    for line in lines:
        assert line in have, (line, out)


MAVEN = """[INFO] Scanning for projects...
[INFO] Building demo 1.0-SNAPSHOT
[INFO]   from pom.xml
[INFO] --------------------------------[ jar ]---------------------------------
Downloading from central: https://repo.maven.apache.org/maven2/org/apache/commons/commons-lang3/3.14.0/commons-lang3-3.14.0.pom
Downloaded from central: https://repo.maven.apache.org/maven2/org/apache/commons/commons-lang3/3.14.0/commons-lang3-3.14.0.pom (31 kB at 210 kB/s)
Downloading from central: https://repo.maven.apache.org/maven2/org/apache/commons/commons-lang3/3.14.0/commons-lang3-3.14.0.jar
Downloaded from central: https://repo.maven.apache.org/maven2/org/apache/commons/commons-lang3/3.14.0/commons-lang3-3.14.0.jar (658 kB at 2.1 MB/s)
[INFO] --- compiler:3.11.0:compile (default-compile) @ demo ---
[INFO] Compiling 3 source files with javac [debug target 17] to target/classes
[INFO] -------------------------------------------------------------
[ERROR] COMPILATION ERROR : 
[INFO] -------------------------------------------------------------
[ERROR] /home/dev/demo/src/main/java/com/example/App.java:[12,27] cannot find symbol
  symbol:   variable undefinedVar
  location: class com.example.App
[INFO] 1 error
[INFO] -------------------------------------------------------------
[INFO] ------------------------------------------------------------------------
[INFO] BUILD FAILURE
[INFO] ------------------------------------------------------------------------
[INFO] Total time:  1.912 s
[INFO] Finished at: 2024-05-14T09:12:44+02:00
[INFO] ------------------------------------------------------------------------
[ERROR] Failed to execute goal org.apache.maven.plugins:maven-compiler-plugin:3.11.0:compile (default-compile) on project demo: Compilation failure
[ERROR] -> [Help 1]
"""


def without_time(document):
    doc = json.loads(document)
    del doc["metadata"]["processing_time_ms"]
    return doc


def test_maven_compile_failure():
    doc, out = alone(MAVEN)
    assert_lines(
        out,
        [
            "[MAVEN] Resolving 4 dependencies (details suppressed)",
            "[ERROR] COMPILATION ERROR : ",
            "[JAVAC] Error: cannot find symbol in /home/dev/demo/src/main/java/com/example/App.java:12:27",
            "[ERROR] Failed to execute goal org.apache.maven.plugins:maven-compiler-plugin:3.11.0:compile "
            "(default-compile) on project demo: Compilation failure",
            "[MAVEN] BUILD FAILURE: 3 classes compiled (1.912 s)",
        ],
    )
    assert doc["metadata"]["compressed_size"] < doc["metadata"]["original_size"]
    # The same log gives the same document every time (but for the time the call took).
    assert without_time(vantrel.compress(MAVEN)) == without_time(vantrel.compress(MAVEN))
    _, out = restored(MAVEN)
    for words in ("App.java:[12,27] cannot find symbol", "BUILD FAILURE", "[ERROR] -> [Help 1]"):
        assert words in out


GRADLE = """Starting a Gradle Daemon (subsequent builds will be faster)
> Task :lib:compileJava UP-TO-DATE
> Task :lib:processResources NO-SOURCE
> Task :lib:classes UP-TO-DATE
> Task :lib:jar UP-TO-DATE
> Task :app:processResources
> Task :app:compileJava FAILED
/home/dev/shop/app/src/main/java/com/example/shop/Cart.java:41: error: cannot find symbol
        total += item.priceWithTax();
                     ^
  symbol:   method priceWithTax()
1 error

FAILURE: Build failed with an exception.

* What went wrong:
Execution failed for task ':app:compileJava'.
> Compilation failed; see the compiler error output for details.

1 problem was found storing the configuration cache.
- Task `:app:jar` of type `org.gradle.api.tasks.bundling.Jar`: invocation of 'Task.project' at execution time is unsupported.

See the complete report at file:///home/dev/shop/build/reports/configuration-cache/report.html

BUILD FAILED in 4s
6 actionable tasks: 2 executed, 4 up-to-date
"""

def test_gradle_build_with_failing_tasks_and_a_configuration_cache_warning():
    _, out = alone(GRADLE)
    assert_lines(
        out,
        [
            "[GRADLE] tasks=6 executed=2 up_to_date=4 no_source=1 failed=1",
            "> Task :app:compileJava FAILED",
            "/home/dev/shop/app/src/main/java/com/example/shop/Cart.java:41: error: cannot find symbol",
            "FAILURE: Build failed with an exception.",
            "Execution failed for task ':app:compileJava'.",
            "BUILD FAILED in 4s",
        ],
    )
    assert "> Task :lib:jar UP-TO-DATE" not in out
    _, out = restored(GRADLE)
    assert_lines(
        out,
        [
            "> Task :app:compileJava FAILED",
            "/home/dev/shop/app/src/main/java/com/example/shop/Cart.java:41: error: cannot find symbol",
            "BUILD FAILED in 4s",
        ],
    )


SPRING = """  .   ____          _            __ _ _
 :: Spring Boot ::                (v3.2.4)

2024-04-02T10:15:01.102+02:00  INFO 48213 --- [           main] com.example.shop.ShopApplication         : Starting ShopApplication v0.0.1 using Java 17.0.10 with PID 48213
2024-04-02T10:15:02.311+02:00  INFO 48213 --- [           main] o.s.s.concurrent.ThreadPoolTaskExecutor  : Initializing ExecutorService 'applicationTaskExecutor'
2024-04-02T10:15:02.920+02:00  WARN 48213 --- [           main] ConfigServletWebServerApplicationContext : Exception encountered during context initialization - cancelling refresh attempt: org.springframework.beans.factory.UnsatisfiedDependencyException: Error creating bean with name 'orderController'
2024-04-02T10:15:02.951+02:00 ERROR 48213 --- [           main] o.s.boot.SpringApplication               : Application run failed
"""


def test_spring_boot_start_up_with_a_failed_bean():
    _, out = alone(SPRING)
    assert_lines(
        out,
        [
            # The references of the logger and the bean name are resolved again.
            "com.example.shop.ShopApplication Starting ShopApplication v0.0.1 using Java 17.0.10 with PID 48213",
            "  Init bean applicationTaskExecutor",
        ],
    )
    assert "Error creating bean with name 'orderController'" in out
    assert "ERROR 48213 --- [           main] o.s.boot.SpringApplication               : Application run failed" in out
    _, out = restored(SPRING)
    assert "Error creating bean with name 'orderController'" in out
    assert "Application run failed" in out


DOTNET_BUILD = """MSBuild version 17.9.8+b34f75857 for .NET
  Determining projects to restore...
/home/dev/shop/src/Shop.Api/Program.cs(14,34):   error   CS1002: ; expected [/home/dev/shop/src/Shop.Api/Shop.Api.csproj]

Build FAILED.
"""

DOTNET_TEST = """  Failed Shop.Tests.OrderServiceTests.Total_includes_tax [12 ms]
  Error Message:
   Assert.Equal() Failure: Values differ
  Stack Trace:
     at Shop.Tests.OrderServiceTests.Total_includes_tax() in /home/dev/shop/tests/Shop.Tests/OrderServiceTests.cs:line 31
   at System.RuntimeMethodHandle.InvokeMethod(Object target, Void** arguments, Signature sig, Boolean isConstructor)

Failed!  - Failed:     1, Passed:    11, Skipped:     0, Total:    12, Duration: 48 ms - Shop.Tests.dll (net8.0)
"""


def test_dotnet_build_errors_and_failing_test():
    _, out = alone(DOTNET_BUILD)
    assert_lines(
        out,
        [
            "/home/dev/shop/src/Shop.Api/Program.cs(14,34): error CS1002: ; expected "
            "[/home/dev/shop/src/Shop.Api/Shop.Api.csproj]",
            "Build FAILED.",
        ],
    )
    # A failing test: whichever plugin takes the trace, the test, the assertion and the place
    # where it failed stay readable.
    _, out = alone(DOTNET_TEST)
    for words in ("Failed Shop.Tests.OrderServiceTests.Total_includes_tax", "Values differ", "OrderServiceTests.cs:line 31"):
        assert words in out
    _, out = restored(DOTNET_BUILD)
    assert "CS1002" in out and "Build FAILED." in out.splitlines()
    _, out = restored(DOTNET_TEST)
    for words in ("Failed Shop.Tests.OrderServiceTests.Total_includes_tax", "OrderServiceTests.cs:line 31", "Failed!  - Failed:     1"):
        assert words in out


DOTNET_DIAGNOSTICS = (
    "/home/dev/billing/src/Billing.Api/Controllers/InvoicesController.cs(57,21): warning CS8602: Dereference "
    "of a possibly null reference. [/home/dev/billing/src/Billing.Api/Billing.Api.csproj]\n"
    "/home/dev/billing/src/Billing.Api/Services/InvoiceService.cs(88,17): error CS0103: The name 'taxRate' "
    "does not exist in the current context [/home/dev/billing/src/Billing.Api/Billing.Api.csproj]\n"
)
DOTNET_FAILED_BUILD = (
    "MSBuild version 17.8.3+195e7f5a3 for .NET\n  Determining projects to restore...\n"
    "  Billing.Domain -> /home/dev/billing/src/Billing.Domain/bin/Debug/net8.0/Billing.Domain.dll\n"
    + DOTNET_DIAGNOSTICS + "\nBuild FAILED.\n\n" + DOTNET_DIAGNOSTICS
    + "    1 Warning(s)\n    1 Error(s)\n\nTime Elapsed 00:00:03.71\n"
)


def test_dotnet_build_summary_carries_each_diagnostic_once():
    # A failed build lists its diagnostics again under "Build FAILED."; each is written once,
    # and the output comes back exactly, alone and with lines around it.
    doc, out = alone(DOTNET_FAILED_BUILD)
    assert out == DOTNET_FAILED_BUILD
    _, out = restored(DOTNET_FAILED_BUILD)
    assert out == NOTES + "\n" + DOTNET_FAILED_BUILD + "\n" + CLOSING
    text = "".join(t.get("Text", "") for t in doc["tokens"])
    assert "error CS0103" not in text
    assert sum("error CS0103" in v for v in doc["dictionary"]["macros"].values()) == 1
    # Every reference that the tokens or an entry name has its entry (a line's entry names paths).
    entries = {ref for kind in doc["dictionary"].values() for ref in kind}
    named = set(re.findall(r"\$[A-Z]+[0-9]+", text + "".join(doc["dictionary"]["macros"].values())))
    assert named and named <= entries


UNITY = """Refreshing native plugins compatible for Editor in 2.31 ms, found 3 plugins.
Building AssetBundle 'environment'
Unloading 6 Unused Serialized files (Serialized files now loaded: 0)
Assets/Scripts/Player.cs(42,17): error CS0246: The type or namespace name 'Rigidbody3D' could not be found
guid 3F2504E04F8911D39A0C0305E82C3301 -> Assets/Prefabs/Player.prefab
"""

UNREAL = "".join(f"LogUObjectGlobals: Loading Object /Game/Maps/Level{i}\n" for i in range(7)) + (
    "LogLinker: Warning: Unable to load /Game/Weapons/Rifle/BP_Rifle\nLogHAL: Error: Cook failed.\n"
)


def test_unity_and_unreal_logs():
    doc, out = alone(UNITY)
    assert "Assets/Scripts/Player.cs(42,17): error CS0246: The type or namespace name 'Rigidbody3D'" in out
    # The GUID comes back. Named once, it stays in the text: as a macro it would cost its value
    # and a reference.
    assert "guid 3F2504E04F8911D39A0C0305E82C3301 -> Assets/Prefabs/Player.prefab" in out.splitlines()
    assert "3F2504E04F8911D39A0C0305E82C3301" not in doc["dictionary"]["macros"].values()
    _, out = restored(UNITY)
    assert "Assets/Scripts/Player.cs(42,17): error CS0246" in out
    _, out = alone(UNREAL)
    assert_lines(out, ["[ENGINE_ASSETS: 7 objects loaded]", "LogHAL: Error: Cook failed."])
    _, out = restored(UNREAL)
    assert "LogHAL: Error: Cook failed." in out.splitlines()
