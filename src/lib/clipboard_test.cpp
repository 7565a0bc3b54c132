// The clipboard and toast commands against a recording fake PowerShell in a temporary application folder.
#include "lib/clipboard.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "lib/commands/powershell.hpp"
#include "lib/notification.hpp"

namespace larkspan {
namespace {

namespace fs = std::filesystem;

// A missing file reads as an empty string, so a test that must tell the two apart has to ask
// fs::exists.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replacing an existing file keeps its permissions, which is why tests can overwrite the installed
// script and still run it.
void write_file(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

// A fake "powershell" that records its arguments (NUL-terminated), where its standard input came from
// and the bytes on it, then prints the configured output and exits with the configured code.
class FakePowerShell : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/larkspan-ps-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    install(dir / "app", "app");
    search.app_dir = dir / "app";
  }
  void TearDown() override { fs::remove_all(dir); }

  // The record folder is written into the script as a fixed path, so all installed copies record
  // to the same place and "which" tells them apart by tag. The answer files, in contrast, are
  // looked up beside the copy that runs; one without them prints nothing and exits with 0. The
  // /proc links are read before the input, while both descriptors are still as the parent set
  // them.
  void install(const fs::path& folder, std::string_view tag) {
    fs::create_directories(folder);
    write_file(folder / "powershell", std::string(R"(#!/bin/bash
here=$(dirname "$0")
rec=)") + (dir / "rec").string() + R"(
mkdir -p "$rec"
echo ")" + std::string(tag) + R"(" > "$rec/which"
for a in "$@"; do printf '%s\0' "$a"; done > "$rec/args"
readlink /proc/$$/fd/0 > "$rec/stdin-source"
readlink /proc/$$/fd/1 > "$rec/stdout-target"
cat > "$rec/stdin"
[[ -f "$here/stdout" ]] && cat "$here/stdout"
[[ -f "$here/stderr" ]] && cat "$here/stderr" >&2
exit $(cat "$here/exit" 2>/dev/null || echo 0)
)");
    // The script is started as a program, so it needs the execute bit.
    fs::permissions(folder / "powershell", fs::perms::owner_all);
  }
  // Configures only the copy in the application folder.
  void answer(std::string_view out, std::string_view err, int code) {
    write_file(search.app_dir / "stdout", out);
    write_file(search.app_dir / "stderr", err);
    write_file(search.app_dir / "exit", std::to_string(code));
  }
  std::vector<std::string> recorded_args() {
    std::vector<std::string> args;
    std::string all = read_file(dir / "rec" / "args"), cur;
    for (char c : all) {
      // Each argument ends with a NUL, so nothing is left over after the loop and an empty
      // argument is still counted.
      if (c == '\0') {
        args.push_back(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
    return args;
  }
  std::string recorded(const char* name) { return read_file(dir / "rec" / name); }

  fs::path dir;
  ProgramSearch search;
};

TEST_F(FakePowerShell, GetClipboardTrimsTheEndOnlyAndReadsWithNoInput) {
  answer("  ab\r\n", "", 0);
  auto content = get_local_clipboard(search);
  ASSERT_TRUE(content.has_value()) << to_wire(content.error());
  // Leading spaces belong to the content; only the "\r\n" goes.
  EXPECT_EQ(*content, "  ab");
  EXPECT_EQ(recorded_args(), (std::vector<std::string>{"-NoProfile", "-Command", "Get-Clipboard"}));
  // With /dev/null as its input the child gets end of file at once and cannot wait for the test's
  // own standard input.
  EXPECT_EQ(recorded("stdin-source"), "/dev/null\n");
  EXPECT_EQ(recorded("stdin"), "");

  answer("", "", 0);
  EXPECT_EQ(get_local_clipboard(search).value(), "");
  // Invalid UTF-8 becomes U+FFFD; Unicode white space at the end goes too.
  answer("a\xff\xe2\x82 b\u3000\u2029\n", "", 0);
  // 0xFF is one invalid byte, and E2 82 is a three-byte sequence cut short, which counts as one
  // unit: two replacement characters in all. The plain space before "b" stays because it is not at
  // the end.
  EXPECT_EQ(get_local_clipboard(search).value(), "a\uFFFD\uFFFD b");
}

TEST_F(FakePowerShell, AFailedExitCarriesStandardErrorUnchanged) {
  answer("ignored", "Access denied\r\n", 1);
  // The output "ignored" must not leak into the error, and the line end of the error text is kept,
  // unlike that of clipboard content.
  EXPECT_EQ(to_wire(get_local_clipboard(search).error()), "clipboard_read_failed:Access denied\r\n");
  answer("", "", 3);
  // With nothing on standard error the colon remains, followed by an empty detail.
  EXPECT_EQ(to_wire(get_local_clipboard(search).error()), "clipboard_read_failed:");
  answer("", "bad \xc3(\n", 1);
  // 0xC3 needs a continuation byte and "(" is not one, so the lead byte alone is replaced and "("
  // survives.
  EXPECT_EQ(to_wire(set_local_clipboard(search, "x").error()), "clipboard_write_failed:bad \uFFFD(\n");
  answer("", "line one\n", 1);
  EXPECT_EQ(to_wire(show_local_notification(search, "t", "b").error()), "notification_failed:line one\n");
}

TEST_F(FakePowerShell, SetClipboardWritesTheExactBytesToAPipe) {
  answer("", "", 0);
  // Mixes both line ends, a tab and a three-byte character, so any conversion on the way would
  // show.
  const std::string content = "line 1\nline 2\r\n\tlast \xe4\xb8\xad";
  ASSERT_TRUE(set_local_clipboard(search, content).has_value());
  EXPECT_EQ(recorded_args(), (std::vector<std::string>{"-NoProfile", "-Command", "Set-Clipboard"}));
  EXPECT_EQ(recorded("stdin"), content);
  EXPECT_TRUE(recorded("stdin-source").starts_with("pipe:")) << recorded("stdin-source");
  // The command's output is not wanted, so it is sent to /dev/null instead of a pipe that would
  // have to be drained.
  EXPECT_EQ(recorded("stdout-target"), "/dev/null\n");

  // Even with nothing to write, the pipe must be closed, or the child's cat would wait for input
  // for ever.
  ASSERT_TRUE(set_local_clipboard(search, "").has_value());
  EXPECT_EQ(recorded("stdin"), "");

  // 1,048,576 bytes against the usual 65,536 of a Linux pipe, so the write has to go on while the
  // child reads.
  const std::string big(1 << 20, 'z');  // more than a pipe holds at once
  ASSERT_TRUE(set_local_clipboard(search, big).has_value());
  EXPECT_EQ(recorded("stdin").size(), big.size());
}

TEST_F(FakePowerShell, AChildThatStopsReadingFailsTheWriteWithTheSystemText) {
  // The child closes its input, lives on briefly and exits with 0, so the failure can come only
  // from the write and not from the exit code. 4 MiB cannot fit into the pipe, so the write is
  // bound to meet the closed end. That raises SIGPIPE by default, which must not end the test
  // process.
  write_file(search.app_dir / "powershell", "#!/bin/bash\nexec 0<&-\nsleep 0.2\nexit 0\n");
  auto done = set_local_clipboard(search, std::string(4 << 20, 'z'));
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(to_wire(done.error()), "clipboard_write_failed:Broken pipe");
}

TEST_F(FakePowerShell, AChildThatAnswersOnStandardErrorWhileReadingCannotStallTheWrite) {
  // The child echoes its input to standard error as it reads: the call must drain standard error
  // while it still has input to write, or both sides wait on a full pipe for ever.
  write_file(search.app_dir / "powershell", "#!/bin/bash\ncat >&2\nexit 1\n");
  const std::string big(4 << 20, 'q');
  // On a thread of its own, left behind if it stalls, so a failure reports instead of hanging the run.
  std::packaged_task<std::expected<void, Error>()> task([s = search, big] { return set_local_clipboard(s, big); });
  // The future is taken before the task moves into the thread. Unlike one from std::async, it does
  // not block when destroyed, so a stalled call cannot hold up the test's end. The task owns
  // copies of its inputs and never touches the fixture.
  auto call = task.get_future();
  std::thread(std::move(task)).detach();
  ASSERT_EQ(call.wait_for(std::chrono::minutes(2)), std::future_status::ready) << "the write stalled";
  auto done = call.get();
  ASSERT_FALSE(done.has_value());
  // All 4,194,304 bytes must come back: draining standard error is not enough, it has to be kept
  // as well.
  EXPECT_EQ(to_wire(done.error()), "clipboard_write_failed:" + big);
}

TEST_F(FakePowerShell, NotificationPassesTheEscapedScriptAsTheThirdArgument) {
  answer("whatever\n", "", 0);
  ASSERT_TRUE(show_local_notification(search, "Tom & Jerry's <b>", "$(Get-Date) `n \u201D").has_value());
  auto args = recorded_args();
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[2], toast_script("Tom & Jerry's <b>", "$(Get-Date) `n \u201D"));
  // The texts end up inside a double-quoted PowerShell string, where "$(" starts an expression, a
  // backtick escapes and U+201D can close the string. As character references they reach the XML
  // parser as plain text.
  EXPECT_NE(args[2].find("<text>Tom &#38; Jerry&#39;s &#60;b&#62;</text><text>&#36;(Get-Date) &#96;n &#8221;</text>"),
            std::string::npos);
  EXPECT_EQ(recorded("stdin-source"), "/dev/null\n");
}

TEST_F(FakePowerShell, LooksInTheAppFolderFirstThenPathButNeverTheCurrentFolder) {
  install(dir / "system", "system");
  install(dir / "path1", "path1");
  install(dir / "cwd", "cwd");
  search.system_dirs = {dir / "system"};
  // An empty entry, "." and "relative" name places that depend on the current folder and must be
  // passed over; only the absolute last entry may be used.
  search.path_env = ":.:relative:" + (dir / "path1").string();
  answer("", "", 0);
  ASSERT_TRUE(get_local_clipboard(search).has_value());
  EXPECT_EQ(recorded("which"), "app\n");

  // With the first copy gone the search moves on to system_dirs, ahead of PATH.
  fs::remove(search.app_dir / "powershell");
  ASSERT_TRUE(get_local_clipboard(search).has_value());
  EXPECT_EQ(recorded("which"), "system\n");

  search.system_dirs.clear();
  const auto old_cwd = fs::current_path();
  // The current folder now holds a copy tagged "cwd", so a search that honoured "." or the empty
  // entry would record that tag.
  fs::current_path(dir / "cwd");
  ASSERT_TRUE(get_local_clipboard(search).has_value());
  EXPECT_EQ(recorded("which"), "path1\n");

  // Only entries tied to the current folder are left, so the runnable copy there must not be
  // found.
  search.path_env = ":.:relative";
  auto missing = get_local_clipboard(search);
  // The current folder belongs to the whole process, so it is put back before the checks on
  // `missing`, which may leave the test early.
  fs::current_path(old_cwd);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(to_wire(missing.error()), "clipboard_read_failed:No such file or directory");
  EXPECT_EQ(to_wire(show_local_notification(search, "a", "b").error()),
            "notification_failed:No such file or directory");
}

TEST_F(FakePowerShell, ANulCharacterInAnArgumentFailsTheStart) {
  answer("", "", 0);
  // The length 3 keeps the NUL and the "b"; without it the string would stop at "a".
  auto done = show_local_notification(search, std::string("a\0b", 3), "b");
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(to_wire(done.error()), "notification_failed:an argument holds a NUL character");
  // The record folder is new for each test, so the absence of this file shows that the child never
  // ran.
  EXPECT_FALSE(fs::exists(dir / "rec" / "args"));
}

struct EscapeCase {
  const char* input;
  const char* expected;
};
// GoogleTest finds this by name and shows the input of a failing case; otherwise it would print
// the struct's raw bytes.
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << '"' << c.input << '"'; }

class EscapeToastText : public testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeToastText, ReplacesExactlyTheTenCharacters) {
  EXPECT_EQ(escape_toast_text(GetParam().input), GetParam().expected);
}

// The first row covers seven of the ten characters and the second the three curly quotes, for
// example U+201C as &#8220;. Line ends, tabs and backslashes must pass unchanged.
INSTANTIATE_TEST_SUITE_P(Table, EscapeToastText,
                         testing::Values(EscapeCase{"&<>\"'$`", "&#38;&#60;&#62;&#34;&#39;&#36;&#96;"},
                                         EscapeCase{"\u201C\u201D\u201E", "&#8220;&#8221;&#8222;"}, EscapeCase{"", ""},
                                         EscapeCase{"plain text, 中文, é, #;@()", "plain text, 中文, é, #;@()"},
                                         // Neighbours of the curly quotes stay as they are.
                                         EscapeCase{"\u201B\u201F\u2018\u2019", "\u201B\u201F\u2018\u2019"},
                                         EscapeCase{"a\nb\tc\\d", "a\nb\tc\\d"}));

TEST(ToastScript, IsOneLineWithTheGenericTemplate) {
  // The whole text is compared, because the script is passed as a single argument and the quotes
  // around the XML are what the escaping relies on.
  EXPECT_EQ(toast_script("T", "B"),
            "[Windows.UI.Notifications.ToastNotificationManager, Windows.UI.Notifications, ContentType = "
            "WindowsRuntime] > $null; [Windows.Data.Xml.Dom.XmlDocument, Windows.Data.Xml.Dom.XmlDocument, "
            "ContentType = WindowsRuntime] > $null; $xml = New-Object Windows.Data.Xml.Dom.XmlDocument; "
            "$xml.LoadXml(\"<toast><visual><binding template='ToastGeneric'><text>T</text><text>B</text></binding>"
            "</visual></toast>\"); $toast = [Windows.UI.Notifications.ToastNotification]::new($xml); "
            "[Windows.UI.Notifications.ToastNotificationManager]::CreateToastNotifier('Larkspan').Show($toast)");
}

struct QuoteCase {
  const char* arg;
  const char* expected;
};
void PrintTo(const QuoteCase& c, std::ostream* os) { *os << '"' << c.arg << '"'; }

class WindowsQuoting : public testing::TestWithParam<QuoteCase> {};

TEST_P(WindowsQuoting, QuotesAsTheSystemSplitterReverses) {
  EXPECT_EQ(windows_quote_arg(GetParam().arg), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, WindowsQuoting,
                         testing::Values(QuoteCase{"Get-Clipboard", "Get-Clipboard"}, QuoteCase{"", "\"\""},
                                         QuoteCase{"a b", "\"a b\""}, QuoteCase{"a\tb", "\"a\tb\""},
                                         QuoteCase{"say \"hi\"", "\"say \\\"hi\\\"\""}, QuoteCase{"a\"b", "a\\\"b"},
                                         QuoteCase{"C:\\dir\\", "C:\\dir\\"},
                                         QuoteCase{"C:\\my dir\\", "\"C:\\my dir\\\\\""},
                                         QuoteCase{"a\\\"b", "a\\\\\\\"b"}, QuoteCase{"a\\\\b c", "\"a\\\\b c\""}));

TEST(WindowsQuoting, JoinsArgumentsWithSingleSpaces) {
  EXPECT_EQ(windows_command_line({"powershell.exe", "-NoProfile", "-Command", "Set-Clipboard"}),
            "powershell.exe -NoProfile -Command Set-Clipboard");
  // The space in the XML forces outer quotes, so the inner ones are escaped; the single quotes
  // have no meaning to the splitter and stay.
  EXPECT_EQ(windows_command_line({"-Command", "$x.LoadXml(\"<a b='c'/>\")"}),
            "-Command \"$x.LoadXml(\\\"<a b='c'/>\\\")\"");
}

}  // namespace
}  // namespace larkspan
