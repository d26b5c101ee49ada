// Counted strings.
#include "pool.h"

#include <limits>

// Points at the source without copying it, so the source must outlive the counted string. Lengths
// are in bytes: L"COM3" gives Length 8 and MaximumLength 10, and a null source gives 0 for both.
VOID RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString) {
    size_t length = 0;
    if (SourceString)
        while (SourceString[length])
            ++length;
    // A counted string holds at most 32,766 characters and its terminator.
    constexpr size_t kMaxChars = std::numeric_limits<USHORT>::max() / sizeof(WCHAR) - 1;
    if (length > kMaxChars)
        length = kMaxChars;
    DestinationString->Buffer = const_cast<PWSTR>(SourceString);
    DestinationString->Length = USHORT(length * sizeof(WCHAR));
    DestinationString->MaximumLength = SourceString ? USHORT((length + 1) * sizeof(WCHAR)) : 0;
}

// Buffer must come from the pool. Clearing the fields makes a second call harmless.
VOID RtlFreeUnicodeString(PUNICODE_STRING UnicodeString) {
    if (UnicodeString->Buffer)
        k317kernel::pool::release(UnicodeString->Buffer, nullptr, "RtlFreeUnicodeString");
    UnicodeString->Buffer = nullptr;
    UnicodeString->Length = UnicodeString->MaximumLength = 0;
}
