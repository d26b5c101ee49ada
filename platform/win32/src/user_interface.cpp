// Message boxes (printed to standard error, answered by script or by the default button) and
// debug output (to a hook).
#include <k317win32_test.h>
#include <windows.h>

#include <cstdio>
#include <deque>
#include <mutex>

namespace {

// The mutex guards the other three fields, which the message box calls and the test functions
// share across threads.
struct MessageBoxes {
    std::mutex mutex;
    std::deque<int> script;
    std::vector<k317test::MessageBoxCall> calls;
    std::function<void(const char*)> debugHook;
};

MessageBoxes& boxes() {
    // Never deleted, so calls made during static destruction still find it.
    static MessageBoxes* instance = new MessageBoxes;
    return *instance;
}

// The answer of the default button, or 0 for a style that has no such button.
int defaultAnswer(UINT type) {
    // Indexed by box kind, then by button position; 0 marks a position the kind lacks.
    static const int buttons[][3] = {
        {IDOK, 0, 0},
        {IDOK, IDCANCEL, 0},
        {IDABORT, IDRETRY, IDIGNORE},
        {IDYES, IDNO, IDCANCEL},
        {IDYES, IDNO, 0},
        {IDRETRY, IDCANCEL, 0},
    };
    UINT kind = type & MB_TYPEMASK;
    // MB_YESNO | MB_DEFBUTTON2 gives kind 4 and button 1, hence IDNO. MB_OK | MB_DEFBUTTON2 points
    // at an empty position and falls back to IDOK; only a kind beyond the table yields 0.
    UINT button = (type & MB_DEFMASK) >> 8;
    if (kind >= std::size(buttons))
        return 0;
    return button < 3 && buttons[kind][button] ? buttons[kind][button] : buttons[kind][0];
}

} // namespace

int WINAPI MessageBoxA(HWND, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
    int answer = defaultAnswer(uType);
    // A refused style leaves the script and the recorded calls untouched.
    if (answer == 0) {
        SetLastError(ERROR_INVALID_MSGBOX_STYLE);
        return 0;
    }
    std::string text = lpText ? lpText : "";
    std::string caption = lpCaption ? lpCaption : "Error"; // the real platform's default caption
    MessageBoxes& b = boxes();
    std::lock_guard lock(b.mutex);
    // A scripted answer is returned as it is, even if the style has no such button.
    if (!b.script.empty()) {
        answer = b.script.front();
        b.script.pop_front();
    }
    b.calls.push_back({text, caption, uType, answer});
    fprintf(stderr, "[message box] %s: %s\n", caption.c_str(), text.c_str());
    return answer;
}

void WINAPI OutputDebugStringA(LPCSTR lpOutputString) {
    // The hook is copied under the lock and called after its release, so it can itself print debug
    // output or replace the hook without deadlocking.
    std::function<void(const char*)> hook;
    {
        std::lock_guard lock(boxes().mutex);
        hook = boxes().debugHook;
    }
    if (hook && lpOutputString)
        hook(lpOutputString);
}

void k317test::ScriptMessageBoxAnswers(std::vector<int> answers) {
    std::lock_guard lock(boxes().mutex);
    boxes().script.assign(answers.begin(), answers.end());
}

std::vector<k317test::MessageBoxCall> k317test::MessageBoxCalls() {
    std::lock_guard lock(boxes().mutex);
    return boxes().calls;
}

// The debug hook stays in place.
void k317test::ResetMessageBoxes() {
    std::lock_guard lock(boxes().mutex);
    boxes().script.clear();
    boxes().calls.clear();
}

void k317test::SetDebugOutputHook(std::function<void(const char*)> hook) {
    std::lock_guard lock(boxes().mutex);
    boxes().debugHook = std::move(hook);
}
