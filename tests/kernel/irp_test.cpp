// IRPs down a two-device stack built by hand: stack locations, completion routines and the
// order they run in, pending requests completed from another thread, cancel, and the misuse
// that the I/O manager stops.
#include "kernel_test_support.h"

#include <atomic>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

// Each test gives the upper and lower device a lambda as behaviour, sends an IRP to the upper one
// and checks what the completion routines wrote into a Journal. One dispatch routine serves both
// devices and forwards to the Layer of the device called. The allocator's completion routine keeps
// the finished IRP, so the test can inspect it and must free it. The Journal is reached by pointer
// from the IRP and has to outlive the request.
constexpr ULONG kCode = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x900, METHOD_NEITHER, FILE_ANY_ACCESS);

// Each device's behaviour lives in its extension.
struct Layer {
    std::function<NTSTATUS(PDEVICE_OBJECT, PIRP)> dispatch;
    // Atomic because the dispatching thread stores the IRP while another may be polling for it.
    std::atomic<PIRP> held{nullptr};
};

// Valid only between makeDevice, which constructs the Layer in the extension, and TearDown, which
// destroys it.
Layer& layerOf(PDEVICE_OBJECT device) {
    return *static_cast<Layer*>(device->DeviceExtension);
}

NTSTATUS layerDispatch(PDEVICE_OBJECT device, PIRP irp) {
    return layerOf(device).dispatch(device, irp);
}

NTSTATUS layerEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    for (auto& routine : driver->MajorFunction)
        routine = layerDispatch;
    return STATUS_SUCCESS;
}

// Returns the argument instead of reading the status back: once IoCompleteRequest has been called,
// the IRP may no longer belong to the driver.
NTSTATUS completeWith(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// What the completion routines saw, in order.
struct Journal {
    std::vector<std::string> entries;
    std::vector<PDEVICE_OBJECT> devices;
    BOOLEAN pendingReturned = FALSE;
    KEVENT done;
    Journal() { KeInitializeEvent(&done, NotificationEvent, FALSE); }
};

NTSTATUS upperCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID context) {
    auto journal = static_cast<Journal*>(context);
    journal->entries.push_back("upper");
    journal->devices.push_back(device);
    // A routine that lets completion go on has to pass the pending mark up itself. Without this
    // the allocator would see PendingReturned as false although IoCallDriver returned
    // STATUS_PENDING.
    if (irp->PendingReturned)
        IoMarkIrpPending(irp);
    return STATUS_SUCCESS;
}

// The allocator's routine: takes the IRP back.
NTSTATUS allocatorCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID context) {
    auto journal = static_cast<Journal*>(context);
    journal->entries.push_back("allocator");
    journal->devices.push_back(device);
    journal->pendingReturned = irp->PendingReturned;
    // Signalled after the last write to the journal, since a waiter may read it as soon as it
    // wakes.
    KeSetEvent(&journal->done, 0, FALSE);
    // Stops the I/O manager from going on with the IRP, which stays allocated until the test calls
    // IoFreeIrp.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

class IrpStack : public ::testing::Test {
protected:
    void SetUp() override {
        driver_ = k317kernel::LoadDriver(layerEntry, "irptest");
        ASSERT_NE(driver_, nullptr);
        lower_ = makeDevice();
        upper_ = makeDevice();
        ASSERT_EQ(IoAttachDeviceToDeviceStack(upper_, lower_), lower_);
        // One more than the single level of the lower device; newIrp allocates two locations by
        // default to match.
        EXPECT_EQ(upper_->StackSize, 2);
    }
    void TearDown() override {
        // IoDetachDevice takes the device that was attached to, hence the lower one and not the
        // upper.
        IoDetachDevice(lower_);
        for (PDEVICE_OBJECT device : {upper_, lower_}) {
            // IoDeleteDevice frees the extension as raw memory and knows nothing of C++ objects,
            // so the Layer must be destroyed by hand first.
            layerOf(device).~Layer();
            IoDeleteDevice(device);
        }
        k317kernel::UnloadDriver(driver_);
    }

    PDEVICE_OBJECT makeDevice() {
        PDEVICE_OBJECT device = nullptr;
        EXPECT_EQ(
            IoCreateDevice(driver_, sizeof(Layer), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device),
            STATUS_SUCCESS);
        // The extension is plain memory, so the Layer has to be constructed in place before
        // layerOf may be used.
        new (device->DeviceExtension) Layer;
        return device;
    }

    // An IRP for the stack with the allocator's completion routine set.
    PIRP newIrp(Journal& journal, CCHAR stackSize = 2) {
        PIRP irp = IoAllocateIrp(stackSize, FALSE);
        // A new IRP has no current location. The sender fills the next one, which becomes the
        // first driver's own when IoCallDriver steps to it.
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        next->Parameters.DeviceIoControl.IoControlCode = kCode;
        // Parameters is a union, but Argument1 does not overlap IoControlCode, so both can be set
        // and checked lower down.
        next->Parameters.Others.Argument1 = &journal;
        IoSetCompletionRoutine(irp, allocatorCompletion, &journal, TRUE, TRUE, TRUE);
        return irp;
    }

    // Upper passes each request down with a copied location and its completion routine.
    void upperCopiesWithRoutine(Journal& journal, bool onSuccess = true, bool onError = true,
                                bool onCancel = true) {
        // The lambda outlives this call, so the flags are copied. The journal is captured by
        // reference and must live as long as requests are sent.
        layerOf(upper_).dispatch = [=, this, &journal](PDEVICE_OBJECT, PIRP irp) {
            // The copy must come before the routine is set, because it clears the control flags of
            // the next location and so would disable a routine set earlier.
            IoCopyCurrentIrpStackLocationToNext(irp);
            IoSetCompletionRoutine(irp, upperCompletion, &journal, onSuccess, onError, onCancel);
            return IoCallDriver(lower_, irp);
        };
    }
    void upperSkips() {
        layerOf(upper_).dispatch = [this](PDEVICE_OBJECT, PIRP irp) {
            // The lower driver will reuse this same location, so the upper one cannot set a
            // completion routine of its own here.
            IoSkipCurrentIrpStackLocation(irp);
            return IoCallDriver(lower_, irp);
        };
    }
    // Lower keeps each request pending, with `cancel` as its cancel routine.
    void lowerHolds(PDRIVER_CANCEL cancel = nullptr) {
        layerOf(lower_).dispatch = [cancel](PDEVICE_OBJECT device, PIRP irp) {
            IoMarkIrpPending(irp);
            IoSetCancelRoutine(irp, cancel);
            // Stored last: once another thread sees the IRP here it may complete it, so the
            // pending mark and cancel routine must already be in place.
            layerOf(device).held = irp;
            return STATUS_PENDING;
        };
    }

    PDRIVER_OBJECT driver_ = nullptr;
    PDEVICE_OBJECT lower_ = nullptr;
    PDEVICE_OBJECT upper_ = nullptr;
};

TEST_F(IrpStack, CompletionRoutinesRunBottomUpWithTheDeviceOfTheirLevel) {
    Journal journal;
    upperCopiesWithRoutine(journal);
    layerOf(lower_).dispatch = [](PDEVICE_OBJECT, PIRP irp) {
        PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
        EXPECT_EQ(stack->Parameters.DeviceIoControl.IoControlCode, kCode); // copied down
        // A routine is stored in the location of the driver below the one that set it, so the
        // lower driver sees upperCompletion in its own.
        EXPECT_EQ(stack->CompletionRoutine, upperCompletion);
        return completeWith(irp, STATUS_SUCCESS, 7);
    };
    PIRP irp = newIrp(journal);
    EXPECT_EQ(IoCallDriver(upper_, irp), STATUS_SUCCESS);
    EXPECT_EQ(journal.entries, (std::vector<std::string>{"upper", "allocator"}));
    // Each routine gets the device of the driver that set it. The allocator is no driver and has
    // no location, so its device is null.
    EXPECT_EQ(journal.devices, (std::vector<PDEVICE_OBJECT>{upper_, nullptr}));
    EXPECT_FALSE(journal.pendingReturned);
    EXPECT_EQ(irp->IoStatus.Information, 7u);
    IoFreeIrp(irp);
}

TEST_F(IrpStack, SkippedLocationGivesTheLowerDriverTheSameParameters) {
    Journal journal;
    upperSkips();
    layerOf(lower_).dispatch = [](PDEVICE_OBJECT, PIRP irp) {
        PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
        // DriverContext carries the journal's address to this lambda, which captures nothing, for
        // comparison with the argument that newIrp stored.
        EXPECT_EQ(stack->Parameters.Others.Argument1, irp->Tail.Overlay.DriverContext[0]);
        // No location was used up by the upper driver, so this is the one the allocator filled,
        // with its routine still in it.
        EXPECT_EQ(stack->CompletionRoutine, allocatorCompletion);
        return completeWith(irp, STATUS_UNSUCCESSFUL);
    };
    PIRP irp = newIrp(journal);
    irp->Tail.Overlay.DriverContext[0] = &journal;
    EXPECT_EQ(IoCallDriver(upper_, irp), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(journal.entries, (std::vector<std::string>{"allocator"}));
    IoFreeIrp(irp);
}

TEST_F(IrpStack, PendingRequestCompletedFromAnotherThreadReportsPendingUpTheStack) {
    for (bool skip : {true, false}) {
        SCOPED_TRACE(skip ? "skipped location" : "completion routine passing pending on");
        Journal journal;
        skip ? upperSkips() : upperCopiesWithRoutine(journal);
        lowerHolds();
        PIRP irp = newIrp(journal);
        ASSERT_EQ(IoCallDriver(upper_, irp), STATUS_PENDING);
        EXPECT_TRUE(journal.entries.empty());
        std::thread([this] { completeWith(layerOf(lower_).held, STATUS_SUCCESS, 3); }).join();
        ASSERT_EQ(KeWaitForSingleObject(&journal.done, Executive, KernelMode, FALSE, nullptr),
                  STATUS_SUCCESS);
        // With the skipped location the lower driver's mark reaches the allocator directly; in the
        // other round it gets there only because upperCompletion marks the IRP again.
        EXPECT_TRUE(journal.pendingReturned);
        EXPECT_EQ(irp->IoStatus.Information, 3u);
        IoFreeIrp(irp);
    }
}

// The driver waits for the lower driver's answer, then completes the request itself.
NTSTATUS signalAndKeep(PDEVICE_OBJECT, PIRP, PVOID event) {
    KeSetEvent(static_cast<PKEVENT>(event), 0, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// The upper driver turns a pending request into a synchronous one: its completion routine holds
// the IRP back, the dispatch routine wakes, and a second completion lets the IRP go on to the
// allocator.
TEST_F(IrpStack, MoreProcessingRequiredStopsUnwindingUntilTheDriverCompletesAgain) {
    Journal journal;
    layerOf(upper_).dispatch = [this, &journal](PDEVICE_OBJECT, PIRP irp) {
        KEVENT event;
        KeInitializeEvent(&event, NotificationEvent, FALSE);
        IoCopyCurrentIrpStackLocationToNext(irp);
        IoSetCompletionRoutine(irp, signalAndKeep, &event, TRUE, TRUE, TRUE);
        // The event lives on this stack frame, so the routine must not leave while the lower
        // driver could still signal it. When the call did not return pending, the completion
        // routine has already run.
        if (IoCallDriver(lower_, irp) == STATUS_PENDING)
            KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
        EXPECT_TRUE(journal.entries.empty()); // the allocator has not seen it yet
        // Adds one to the lower driver's 1, so the 2 seen at the end proves that this second
        // completion is the one that reached the allocator.
        return completeWith(irp, irp->IoStatus.Status, irp->IoStatus.Information + 1);
    };
    lowerHolds();
    PIRP irp = newIrp(journal);
    // Must be running before the IRP is sent, because IoCallDriver below blocks in the upper
    // dispatch routine until this thread completes the request.
    std::thread completer([this] {
        while (!layerOf(lower_).held)
            std::this_thread::yield();
        completeWith(layerOf(lower_).held, STATUS_SUCCESS, 1);
    });
    EXPECT_EQ(IoCallDriver(upper_, irp), STATUS_SUCCESS);
    completer.join();
    EXPECT_EQ(journal.entries, (std::vector<std::string>{"allocator"}));
    EXPECT_EQ(irp->IoStatus.Information, 2u);
    IoFreeIrp(irp);
}

TEST_F(IrpStack, InvokeFlagsChooseWhenACompletionRoutineRuns) {
    struct Case {
        bool onSuccess, onError, onCancel;
        NTSTATUS status;
        bool cancelled;
        bool invoked;
    } cases[] = {
        {true, false, false, STATUS_SUCCESS, false, true},
        {true, false, false, STATUS_UNSUCCESSFUL, false, false},
        {false, true, false, STATUS_UNSUCCESSFUL, false, true},
        {false, true, false, STATUS_DEVICE_BUSY, false, true}, // a warning is not success
        {false, true, false, STATUS_SUCCESS, false, false},
        {false, false, true, STATUS_SUCCESS, true, true},
        {false, false, true, STATUS_SUCCESS, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.status << " cancelled " << c.cancelled);
        Journal journal;
        upperCopiesWithRoutine(journal, c.onSuccess, c.onError, c.onCancel);
        layerOf(lower_).dispatch = [&c](PDEVICE_OBJECT, PIRP irp) {
            if (c.cancelled) {
                // Sets the IRP's cancel mark before completion, so a routine registered only for
                // cancel runs even though the status is success.
                EXPECT_FALSE(IoCancelIrp(irp)); // no cancel routine: only marks it
            }
            return completeWith(irp, c.status);
        };
        PIRP irp = newIrp(journal);
        IoCallDriver(upper_, irp);
        // The allocator's routine is set for all outcomes and accounts for one entry; the second
        // appears only when the upper routine's flags match. For example, success with only
        // onError set gives 1.
        EXPECT_EQ(journal.entries.size(), c.invoked ? 2u : 1u);
        IoFreeIrp(irp);
    }
}

VOID cancelHeld(PDEVICE_OBJECT device, PIRP irp) {
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL); // the cancel lock is held
    EXPECT_TRUE(irp->Cancel);
    EXPECT_EQ(irp->CancelIrql, PASSIVE_LEVEL);
    // The lock must be released before the IRP is completed. This also returns to the IRQL that
    // was saved in the IRP when the lock was taken.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    // Cleared before completion, after which the IRP may be freed by its owner.
    layerOf(device).held = nullptr;
    completeWith(irp, STATUS_CANCELLED);
}

TEST_F(IrpStack, CancelRunsTheCancelRoutineOfTheDriverThatHoldsTheRequest) {
    Journal journal;
    upperSkips();
    lowerHolds(cancelHeld);
    PIRP irp = newIrp(journal);
    ASSERT_EQ(IoCallDriver(upper_, irp), STATUS_PENDING);
    // The cancel routine runs on this thread inside the call, so its effects can be checked at
    // once without waiting.
    EXPECT_TRUE(IoCancelIrp(irp));
    EXPECT_EQ(layerOf(lower_).held.load(), nullptr);
    EXPECT_EQ(irp->IoStatus.Status, STATUS_CANCELLED);
    EXPECT_EQ(journal.entries, (std::vector<std::string>{"allocator"}));
    EXPECT_FALSE(IoCancelIrp(irp)); // completed: no routine left to call
    IoFreeIrp(irp);
}

TEST_F(IrpStack, ReusedIrpStartsAfresh) {
    Journal journal;
    upperSkips();
    layerOf(lower_).dispatch = [](PDEVICE_OBJECT, PIRP irp) {
        return completeWith(irp, STATUS_SUCCESS, 5);
    };
    PIRP irp = newIrp(journal);
    IoCallDriver(upper_, irp);
    IoReuseIrp(irp, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(irp->IoStatus.Status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(irp->IoStatus.Information, 0u);
    // One past the top of a two-location stack, 2 + 1 = 3, which is where an IRP stands before it
    // is sent.
    EXPECT_EQ(irp->CurrentLocation, 3);
    // The allocator's routine is gone too, so it would have to be set again before the IRP is sent
    // once more.
    EXPECT_EQ(IoGetNextIrpStackLocation(irp)->CompletionRoutine, nullptr);
    IoFreeIrp(irp);
}

class IrpStackDeathTest : public IrpStack {
protected:
    void SetUp() override {
        // In this style the child starts the test program anew and runs the test up to the
        // statement, instead of going on from a fork. It must be set before the first
        // EXPECT_DEATH.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        IrpStack::SetUp();
    }
    // Sends a fresh IRP through a skipping upper driver to `lower`.
    void sendToLower(std::function<NTSTATUS(PDEVICE_OBJECT, PIRP)> lower) {
        upperSkips();
        layerOf(lower_).dispatch = std::move(lower);
        // The IRP is not freed, as this helper is called only inside statements that are expected
        // to end the child process.
        IoCallDriver(upper_, newIrp(journal_));
    }
    Journal journal_;
};

TEST_F(IrpStackDeathTest, CompletionMisuseStopsTheSystem) {
    EXPECT_DEATH(sendToLower([](PDEVICE_OBJECT, PIRP irp) {
                     // The allocator's routine keeps the IRP at this first completion, so the
                     // second one still finds it allocated and is stopped by the check.
                     completeWith(irp, STATUS_SUCCESS);
                     return completeWith(irp, STATUS_SUCCESS);
                 }),
                 "MULTIPLE_IRP_COMPLETE_REQUESTS");
    EXPECT_DEATH(sendToLower([](PDEVICE_OBJECT, PIRP irp) {
                     // A driver has to remove its cancel routine before completing; here it is
                     // left in place on purpose.
                     IoSetCancelRoutine(irp, cancelHeld);
                     return completeWith(irp, STATUS_SUCCESS);
                 }),
                 "CANCEL_STATE_IN_COMPLETED_IRP");
    EXPECT_DEATH(
        sendToLower([](PDEVICE_OBJECT, PIRP irp) { return completeWith(irp, STATUS_PENDING); }),
        "with the status STATUS_PENDING");
    // Builds the IRP by hand, because newIrp would set the allocator's routine, whose absence is
    // the point of this case.
    EXPECT_DEATH(
        {
            upperSkips();
            layerOf(lower_).dispatch = [](PDEVICE_OBJECT, PIRP irp) {
                return completeWith(irp, STATUS_SUCCESS);
            };
            PIRP irp = IoAllocateIrp(2, FALSE);
            IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
            IoCallDriver(upper_, irp); // no routine of the allocator takes it back
        },
        "completed past its allocator");
}

TEST_F(IrpStackDeathTest, StackAndIrqlMisuseStopsTheSystem) {
    // The call to the upper device takes the only location, so the call on to the lower device
    // finds none left.
    EXPECT_DEATH(
        {
            upperCopiesWithRoutine(journal_);
            IoCallDriver(upper_, newIrp(journal_, 1)); // one location for a two-deep stack
        },
        "NO_MORE_IRP_STACK_LOCATIONS");
    EXPECT_DEATH(
        {
            lowerHolds();
            upperSkips();
            PIRP irp = newIrp(journal_);
            IoCallDriver(upper_, irp);
            IoFreeIrp(irp);
        },
        "a lower driver still holds");
    EXPECT_DEATH(sendToLower([](PDEVICE_OBJECT, PIRP irp) {
                     KIRQL old;
                     // Raised and not lowered again, so the routine returns at DISPATCH_LEVEL, 2,
                     // although it was entered at 0.
                     KeRaiseIrql(DISPATCH_LEVEL, &old);
                     return completeWith(irp, STATUS_SUCCESS);
                 }),
                 "dispatch routine returned at IRQL 2, expected 0");
    // Unlike cancelHeld, this cancel routine does not release the cancel lock, so it returns still
    // at IRQL 2.
    EXPECT_DEATH(
        {
            lowerHolds([](PDEVICE_OBJECT, PIRP irp) { completeWith(irp, STATUS_CANCELLED); });
            upperSkips();
            PIRP irp = newIrp(journal_);
            IoCallDriver(upper_, irp);
            IoCancelIrp(irp);
        },
        "cancel routine returned at IRQL 2");
}

} // namespace
