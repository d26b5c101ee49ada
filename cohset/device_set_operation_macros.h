// Helpers for building code from device_set_operations.inc: each takes a parenthesised list as
// the list gives it, e.g. K317_WITH_DEVICE_INDEX params, and prepends one item to it.
#pragma once

// (parameters) -> uint32_t DeviceIndex, parameters
#define K317_WITH_DEVICE_INDEX(...) uint32_t DeviceIndex __VA_OPT__(, ) __VA_ARGS__
// (arguments) -> DeviceIndex, arguments
#define K317_WITH_DEVICE_INDEX_ARG(...) DeviceIndex __VA_OPT__(, ) __VA_ARGS__
// (parameters) -> uint32_t hDeviceSet, parameters
#define K317_WITH_SET_HANDLE(...) uint32_t hDeviceSet __VA_OPT__(, ) __VA_ARGS__
