// Message boxes and debug output.
#include <k317win32_test.h>
#include <windows.h>

#include <gtest/gtest.h>

namespace {

// Checks message boxes and debug output through the test hooks, with no user to press a button.
// Scripted answers and recorded calls are state shared between tests, so the fixture clears them
// both before and after each one. A test queues answers if it needs them, calls MessageBoxA, and
// then reads back the recorded calls.
class MessageBoxes : public ::testing::Test {
protected:
    void SetUp() override { k317test::ResetMessageBoxes(); }
    void TearDown() override { k317test::ResetMessageBoxes(); }
};

TEST_F(MessageBoxes, ScriptedAnswersComeInOrderThenDefaultButtons) {
    k317test::ScriptMessageBoxAnswers({IDNO, IDYES});
    const UINT question = MB_YESNO | MB_ICONQUESTION | MB_TASKMODAL | MB_TOPMOST;
    EXPECT_EQ(MessageBoxA(nullptr, "first?", "K317API - SN1", question), IDNO);
    EXPECT_EQ(MessageBoxA(nullptr, "second?", "K317API - SN1", question), IDYES);
    // The two scripted answers are used up, so the default button decides: Yes here, and No below,
    // where the second button is the default.
    EXPECT_EQ(MessageBoxA(nullptr, "third?", "K317API - SN1", question), IDYES);
    EXPECT_EQ(MessageBoxA(nullptr, "fourth?", "c", MB_YESNO | MB_DEFBUTTON2), IDNO);
    EXPECT_EQ(MessageBoxA(nullptr, "warn", "K317API", MB_OK | MB_ICONWARNING), IDOK);
    auto calls = k317test::MessageBoxCalls();
    // Boxes answered by default are recorded too. Stopping on a wrong count keeps the indexing
    // below within range.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].text, "first?");
    EXPECT_EQ(calls[0].caption, "K317API - SN1");
    EXPECT_EQ(calls[0].type, question);
    EXPECT_EQ(calls[0].answer, IDNO);
    EXPECT_EQ(calls[4].type & MB_ICONWARNING, MB_ICONWARNING);
}

TEST_F(MessageBoxes, TextIsPrintedToStandardError) {
    testing::internal::CaptureStderr();
    MessageBoxA(nullptr, "Mismatched driver.\nSecond line.", "K317API", MB_OK);
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("K317API"), std::string::npos);
    EXPECT_NE(printed.find("Mismatched driver.\nSecond line."), std::string::npos);
}

TEST_F(MessageBoxes, InvalidStyleFailsAndIsNotShown) {
    SetLastError(0);
    // The low four bits choose the button set, and 0xE names none.
    EXPECT_EQ(MessageBoxA(nullptr, "x", "y", 0xE), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_MSGBOX_STYLE);
    EXPECT_TRUE(k317test::MessageBoxCalls().empty());
}

TEST(DebugOutput, GoesToTheHookOnlyWhileOneIsSet) {
    OutputDebugStringA("silent by default");
    std::vector<std::string> seen;
    k317test::SetDebugOutputHook([&](const char* text) { seen.push_back(text); });
    OutputDebugStringA("one");
    // A null text must not reach the hook, so only "one" is collected.
    OutputDebugStringA(nullptr);
    k317test::SetDebugOutputHook(nullptr);
    OutputDebugStringA("two");
    EXPECT_EQ(seen, std::vector<std::string>{"one"});
}

} // namespace
