/*
 * Turns a kernel status into the Win32 error number that a user-mode caller gets. win32ErrorOf
 * tries its answers in a fixed order: 0 for success, a table row for the exact status, the code
 * packed inside a FACILITY_WIN32 status, and last a fixed fallback. It keeps no mutable state, so
 * calls need no lock.
 */
#include "status_map.h"

#include <iterator>

namespace k317kernel {
namespace {

struct Mapping {
    NTSTATUS status;
    uint32_t error;
};

// Rows are searched from the top and must equal the whole status. Several statuses share an error,
// so the mapping cannot be reversed.
constexpr Mapping kMappings[] = {
    {STATUS_INVALID_DEVICE_REQUEST, 1},    // ERROR_INVALID_FUNCTION
    {STATUS_NOT_IMPLEMENTED, 1},           // ERROR_INVALID_FUNCTION
    {STATUS_NO_SUCH_DEVICE, 2},            // ERROR_FILE_NOT_FOUND
    {STATUS_OBJECT_NAME_NOT_FOUND, 2},     // ERROR_FILE_NOT_FOUND
    {STATUS_ACCESS_DENIED, 5},             // ERROR_ACCESS_DENIED
    {STATUS_DELETE_PENDING, 5},            // ERROR_ACCESS_DENIED
    {STATUS_POWER_STATE_INVALID, 21},      // ERROR_NOT_READY
    {STATUS_DEVICE_NOT_READY, 21},         // ERROR_NOT_READY
    {STATUS_UNSUCCESSFUL, 31},             // ERROR_GEN_FAILURE
    {STATUS_NOT_SUPPORTED, 50},            // ERROR_NOT_SUPPORTED
    {STATUS_INVALID_PARAMETER, 87},        // ERROR_INVALID_PARAMETER
    {STATUS_IO_TIMEOUT, 121},              // ERROR_SEM_TIMEOUT
    {STATUS_BUFFER_TOO_SMALL, 122},        // ERROR_INSUFFICIENT_BUFFER
    {STATUS_DEVICE_BUSY, 170},             // ERROR_BUSY
    {STATUS_BUFFER_OVERFLOW, 234},         // ERROR_MORE_DATA
    {STATUS_CANCELLED, 995},               // ERROR_OPERATION_ABORTED
    {STATUS_ACCESS_VIOLATION, 998},        // ERROR_NOACCESS
    {STATUS_DEVICE_NOT_CONNECTED, 1167},   // ERROR_DEVICE_NOT_CONNECTED
    {STATUS_INSUFFICIENT_RESOURCES, 1450}, // ERROR_NO_SYSTEM_RESOURCES
    {STATUS_DEVICE_REMOVED, 1617},         // ERROR_DEVICE_REMOVED
};

// Compared after masking off the top four bits: 0xC0070057 leaves 0x00070000, and its low half
// 0x57 is returned as 87.
constexpr uint32_t kFacilityWin32 = 0x00070000u;
constexpr uint32_t kNoMapping = 317; // ERROR_MR_MID_NOT_FOUND

} // namespace

uint32_t win32ErrorOf(NTSTATUS status) {
    // Warnings fail this test and go on to the table, so STATUS_BUFFER_OVERFLOW gives 234 rather
    // than 0.
    if (NT_SUCCESS(status))
        return 0;
    for (const Mapping& mapping : kMappings)
        if (mapping.status == status)
            return mapping.error;
    // Errors that carry a Win32 code (FACILITY_WIN32) give it back.
    if ((ULONG(status) & 0x0FFF0000u) == kFacilityWin32)
        return ULONG(status) & 0xFFFFu;
    return kNoMapping;
}

} // namespace k317kernel
