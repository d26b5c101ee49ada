// User-mode I/O through the device stack: each open is a file object; DeviceIoControl becomes
// an IRP with buffered, direct or neither I/O as its control code says; CancelIo cancels the
// IRP; the last handle's close sends cleanup, and close follows once no IRP of the file is
// left, as the real I/O manager does.
#include "user_io.h"
#include "bug_check.h"
#include "device_objects.h"
#include "issued_irp.h"
#include "kernel_thread.h"
#include "pnp_node.h"
#include "pool.h"
#include "status_map.h"
#include "work_queue.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

namespace k317kernel {
namespace {

constexpr ULONG kSystemBufferTag = pool::tagOf("IoSb");
constexpr CSHORT kFileObjectType = 5;
constexpr ULONG kFileOpen = 1;         // create disposition: open an existing file
constexpr uint32_t kInvalidHandle = 6; // ERROR_INVALID_HANDLE

class OpenFile;

// One DeviceIoControl in flight.
class UserIrp final : public IssuedIrp {
public:
    // Takes a share in the file and the request, so neither can go away before the IRP has ended.
    UserIrp(CCHAR stackSize, std::shared_ptr<OpenFile> file,
            std::shared_ptr<boundary::Request> request)
        : IssuedIrp(stackSize), file_(std::move(file)), request_(std::move(request)) {}
    // Covers requests that fail in prepare() and never reach finished(). After finished() there is
    // nothing left to free, because releaseBuffers() clears what it releases.
    ~UserIrp() override { releaseBuffers(); }

    // Builds the IRP's buffers and stack location; the status that fails the request at once
    // when it cannot be built.
    NTSTATUS prepare(PFILE_OBJECT fileObject);

private:
    void finished(PIRP irp) override;
    void copyBack(PIRP irp) const;
    void releaseBuffers();
    ULONG method() const { return METHOD_FROM_CTL_CODE(request_->controlCode()); }

    const std::shared_ptr<OpenFile> file_;
    const std::shared_ptr<boundary::Request> request_;
    void* systemBuffer_ = nullptr;
};

// One open of the device, from its create IRP to its close IRP. open() comes first; then control
// requests come and go in inFlight_; cleanup() runs once, and the close IRP goes out when cleanup
// is done and inFlight_ is empty, whichever happens last.
class OpenFile : public std::enable_shared_from_this<OpenFile> {
public:
    explicit OpenFile(std::shared_ptr<Node> node) : node_(std::move(node)) {
        fileObject_.Type = kFileObjectType;
        fileObject_.Size = sizeof(FILE_OBJECT);
    }
    ~OpenFile() {
        // Null when open() was refused before it took its device reference.
        if (fileObject_.DeviceObject)
            dereferenceDevice(fileObject_.DeviceObject);
    }

    NTSTATUS open(uint32_t desiredAccess, uint32_t shareMode);
    bool deviceControl(std::shared_ptr<boundary::Request> request);
    void cancel(const void* requestKey);
    void cleanup();
    void handleClosed();
    void irpEnded(const void* requestKey);

private:
    // Running is a state of its own so that an IRP ending during the cleanup IRP cannot let close
    // overtake it.
    enum class Cleanup { NotYet, Running, Done };

    NTSTATUS sendFileIrp(UCHAR major, const std::function<void(PIO_STACK_LOCATION)>& setup = {});
    void closeIfIdle();
    void sendClose();

    const std::shared_ptr<Node> node_;
    // IRPs carry this member's address, so the object must stay in place until they end; the
    // shared pointer in each UserIrp provides for that.
    FILE_OBJECT fileObject_{};
    // Guards inFlight_, cleanup_ and closeSent_. It is released before any IRP is sent or
    // cancelled, because a completion on the same thread takes it again in irpEnded().
    std::mutex mutex_;
    // Weak, because each UserIrp owns a share of this file and a strong pointer back would form a
    // cycle.
    std::unordered_map<const void*, std::weak_ptr<UserIrp>> inFlight_;
    Cleanup cleanup_ = Cleanup::NotYet;
    bool closeSent_ = false;
};

// May return early with some buffers already made; the destructor frees them. A null buffer is
// accepted only with length 0.
NTSTATUS UserIrp::prepare(PFILE_OBJECT fileObject) {
    PIRP irp = this->irp();
    const uint32_t inLength = request_->inputLength();
    const uint32_t outLength = request_->outputLength();
    void* const in = const_cast<void*>(request_->inputBuffer());
    void* const out = request_->outputBuffer();
    if ((inLength && !in) || (outLength && !out))
        return STATUS_ACCESS_VIOLATION;
    irp->RequestorMode = UserMode;
    irp->UserBuffer = out;
    irp->Tail.Overlay.OriginalFileObject = fileObject;
    // Buffered I/O uses one buffer for both directions, so it takes the larger length: 8 bytes in
    // and 64 out need 64. Direct I/O needs room for the input alone, and neither I/O uses the
    // caller's pointers as they are.
    const uint32_t systemLength = method() == METHOD_BUFFERED  ? std::max(inLength, outLength)
                                  : method() == METHOD_NEITHER ? 0
                                                               : inLength;
    if (systemLength) {
        systemBuffer_ =
            pool::allocate(NonPagedPool, systemLength, kSystemBufferTag, "DeviceIoControl");
        if (!systemBuffer_)
            return STATUS_INSUFFICIENT_RESOURCES;
        // Bytes beyond the input start as zero, so a driver that reports more than it wrote does
        // not hand old pool contents to the caller.
        std::memset(systemBuffer_, 0, systemLength);
        if (inLength)
            std::memcpy(systemBuffer_, in, inLength);
        irp->AssociatedIrp.SystemBuffer = systemBuffer_;
    }
    if ((method() == METHOD_IN_DIRECT || method() == METHOD_OUT_DIRECT) && outLength) {
        // Passing the IRP links the MDL into irp->MdlAddress, which is where releaseBuffers()
        // finds it.
        PMDL mdl = IoAllocateMdl(out, outLength, FALSE, FALSE, irp);
        if (!mdl)
            return STATUS_INSUFFICIENT_RESOURCES;
        // The access is the device's view of the output buffer: METHOD_IN_DIRECT reads from it,
        // METHOD_OUT_DIRECT writes to it.
        MmProbeAndLockPages(mdl, UserMode,
                            method() == METHOD_IN_DIRECT ? IoReadAccess : IoWriteAccess);
    }
    PIO_STACK_LOCATION stack = topLocation();
    stack->MajorFunction = IRP_MJ_DEVICE_CONTROL;
    stack->FileObject = fileObject;
    stack->Parameters.DeviceIoControl.OutputBufferLength = outLength;
    stack->Parameters.DeviceIoControl.InputBufferLength = inLength;
    stack->Parameters.DeviceIoControl.IoControlCode = request_->controlCode();
    stack->Parameters.DeviceIoControl.Type3InputBuffer = method() == METHOD_NEITHER ? in : nullptr;
    return STATUS_SUCCESS;
}

// Only buffered I/O needs this step; with the other methods the driver has worked on the caller's
// memory.
void UserIrp::copyBack(PIRP irp) const {
    const ULONG_PTR bytes = irp->IoStatus.Information;
    if (method() != METHOD_BUFFERED || bytes == 0)
        return;
    // The system buffer may be larger than the caller's output buffer. With 64 bytes in and 16 out
    // it has 64, so a driver reporting 64 would overrun the caller's 16.
    if (bytes > request_->outputLength())
        bugCheck(BugCheck::DriverVerifierIoManagerViolation,
                 "a buffered request completed with " + std::to_string(bytes) +
                     " bytes for an output buffer of " + std::to_string(request_->outputLength()));
    std::memcpy(request_->outputBuffer(), systemBuffer_, bytes);
}

// Can be called repeatedly. A null IRP means its allocation failed, so no buffer was made either.
void UserIrp::releaseBuffers() {
    PIRP irp = this->irp();
    if (!irp)
        return;
    while (PMDL mdl = irp->MdlAddress) {
        // The head moves on before the MDL is freed, since Next lies inside it. A partial MDL is
        // freed but not unlocked: its pages are locked by the MDL it was built from.
        irp->MdlAddress = mdl->Next;
        if ((mdl->MdlFlags & MDL_PAGES_LOCKED) && !(mdl->MdlFlags & MDL_PARTIAL))
            MmUnlockPages(mdl);
        IoFreeMdl(mdl);
    }
    if (systemBuffer_)
        pool::release(systemBuffer_, &kSystemBufferTag, "DeviceIoControl");
    systemBuffer_ = nullptr;
}

// The order matters: data is copied out before the system buffer is freed, and pages are unlocked
// before the caller learns of completion. The file forgets the key before complete(), so a caller
// that then issues a new request under the same key does not meet the old entry. An error reports
// 0 bytes whatever the driver left in Information.
void UserIrp::finished(PIRP irp) {
    const NTSTATUS status = irp->IoStatus.Status;
    uint32_t bytes = 0;
    if (!NT_ERROR(status)) { // warnings still deliver their data
        copyBack(irp);
        bytes = uint32_t(irp->IoStatus.Information);
    }
    releaseBuffers();
    file_->irpEnded(request_->key());
    request_->complete(win32ErrorOf(status), bytes);
}

// Sends a create, cleanup or close IRP and returns its final status. The reference on the top
// device is held just long enough to read its deleted flag. For a deleted stack, create fails
// while cleanup and close count as done, so the file can still finish its life.
NTSTATUS OpenFile::sendFileIrp(UCHAR major, const std::function<void(PIO_STACK_LOCATION)>& setup) {
    PDEVICE_OBJECT top = referenceTopOf(fileObject_.DeviceObject);
    const bool deleted = extensionOf(top).deleted;
    dereferenceDevice(top);
    if (deleted) // the whole stack is gone: nothing can answer
        return major == IRP_MJ_CREATE ? STATUS_NO_SUCH_DEVICE : STATUS_SUCCESS;
    return sendAndWait(fileObject_.DeviceObject, [&](PIRP irp, PIO_STACK_LOCATION stack) {
        // A driver that completes the IRP without touching the status lets it succeed.
        irp->IoStatus.Status = STATUS_SUCCESS;
        irp->Tail.Overlay.OriginalFileObject = &fileObject_;
        stack->MajorFunction = major;
        stack->FileObject = &fileObject_;
        if (setup)
            setup(stack);
    });
}

// On success fileOpened() is matched by fileClosed() in sendClose(). After a failed create neither
// is called and no cleanup or close is sent; dropping the object releases the device reference.
NTSTATUS OpenFile::open(uint32_t desiredAccess, uint32_t shareMode) {
    KernelEntry entry("CreateFile");
    if (!node_->acceptsOpens())
        return STATUS_DELETE_PENDING;
    fileObject_.DeviceObject = node_->physicalDeviceObject();
    referenceDevice(fileObject_.DeviceObject);
    // Lives on this stack frame, so the pointer in the create parameters is good only while open()
    // runs.
    IO_SECURITY_CONTEXT security{desiredAccess, 0};
    const NTSTATUS status = sendFileIrp(IRP_MJ_CREATE, [&](PIO_STACK_LOCATION stack) {
        stack->Parameters.Create.SecurityContext = &security;
        // The top 8 bits of Options hold the create disposition, here 0x01000000.
        stack->Parameters.Create.Options = kFileOpen << 24;
        stack->Parameters.Create.ShareAccess = USHORT(shareMode);
    });
    if (NT_SUCCESS(status))
        node_->fileOpened();
    return status;
}

// Returns true only when the request is still pending. A request that could not be sent is
// completed here; one that was sent is completed by UserIrp::finished(), so it must not be
// completed again on that path.
bool OpenFile::deviceControl(std::shared_ptr<boundary::Request> request) {
    KernelEntry entry("DeviceIoControl");
    PDEVICE_OBJECT top = referenceTopOf(fileObject_.DeviceObject);
    NTSTATUS status = STATUS_NO_SUCH_DEVICE;
    if (!extensionOf(top).deleted) {
        auto irp = std::make_shared<UserIrp>(top->StackSize, shared_from_this(), request);
        status = irp->irp() ? irp->prepare(&fileObject_) : STATUS_INSUFFICIENT_RESOURCES;
        if (NT_SUCCESS(status)) {
            {
                std::lock_guard lock(mutex_);
                // Recorded before sending because the IRP may end inside send(). Added afterwards,
                // its entry would never be erased and would hold back the close for good.
                inFlight_[request->key()] = irp;
            }
            status = irp->send(top);
            dereferenceDevice(top);
            return status == STATUS_PENDING;
        }
    }
    dereferenceDevice(top);
    request->complete(win32ErrorOf(status), 0);
    return false;
}

// A key that is no longer in flight is ignored, as a request may end just before its cancel
// arrives.
void OpenFile::cancel(const void* requestKey) {
    std::shared_ptr<UserIrp> irp;
    {
        std::lock_guard lock(mutex_);
        auto it = inFlight_.find(requestKey);
        // The strong pointer keeps the IRP alive through IoCancelIrp even if it completes
        // meanwhile on another thread.
        if (it != inFlight_.end())
            irp = it->second.lock();
    }
    if (!irp)
        return;
    KernelEntry entry("CancelIo");
    IoCancelIrp(irp->irp());
}

void OpenFile::irpEnded(const void* requestKey) {
    {
        std::lock_guard lock(mutex_);
        inFlight_.erase(requestKey);
    }
    closeIfIdle();
}

// The first caller does the work; a later one returns at once, even while the cleanup IRP is still
// running. The last step sends the close if no IRP is left, otherwise irpEnded() does so later.
void OpenFile::cleanup() {
    {
        std::lock_guard lock(mutex_);
        if (cleanup_ != Cleanup::NotYet)
            return;
        cleanup_ = Cleanup::Running;
    }
    {
        KernelEntry entry("CloseHandle");
        sendFileIrp(IRP_MJ_CLEANUP);
    }
    {
        std::lock_guard lock(mutex_);
        cleanup_ = Cleanup::Done;
    }
    closeIfIdle();
}

// The file has already left InterfaceDevice's table, so the queued job's shared pointer keeps it
// alive until cleanup has run.
void OpenFile::handleClosed() {
    // Normally done already, when the last handle was closed; otherwise (the handle was never
    // handed out) cleanup comes now, from a thread that may enter the driver.
    if (threadAtRest())
        cleanup();
    else
        postWork(Worker::System, [self = shared_from_this()] { self->cleanup(); });
}

// Close follows cleanup once no IRP of the file is left. It is sent from here when this thread
// may enter the driver afresh; a last IRP completed inside driver code or at raised IRQL
// leaves it to a system worker thread.
void OpenFile::closeIfIdle() {
    {
        std::lock_guard lock(mutex_);
        // cleanup() and irpEnded() can both arrive here with the conditions met. Setting
        // closeSent_ under the same lock lets just one of them send the close.
        if (cleanup_ != Cleanup::Done || !inFlight_.empty() || closeSent_)
            return;
        closeSent_ = true;
    }
    if (threadAtRest())
        sendClose();
    else
        postWork(Worker::System, [self = shared_from_this()] { self->sendClose(); });
}

void OpenFile::sendClose() {
    {
        KernelEntry entry("closing a file");
        sendFileIrp(IRP_MJ_CLOSE);
    }
    // Told only after the close IRP has come back, so the node does not count the file as closed
    // while the driver is still handling it.
    node_->fileClosed();
}

// Maps the numbers given out as file contexts to open files. Its mutex covers only the table;
// calls into a file run outside it, on a shared pointer that keeps the file alive if another
// thread closes it.
class InterfaceDevice final : public boundary::Device {
public:
    explicit InterfaceDevice(std::shared_ptr<Node> node) : node_(std::move(node)) {}

    uint32_t create(uint32_t desiredAccess, uint32_t shareMode, uintptr_t* fileContext) override {
        auto file = std::make_shared<OpenFile>(node_);
        const NTSTATUS status = file->open(desiredAccess, shareMode);
        if (!NT_SUCCESS(status))
            return win32ErrorOf(status);
        // Taken after the create IRP has ended, so a slow open does not block other files.
        // Contexts count up from 1, and a failed open uses none.
        std::lock_guard lock(mutex_);
        *fileContext = ++lastContext_;
        files_[*fileContext] = file;
        return 0;
    }

    bool deviceControl(std::shared_ptr<boundary::Request> request) override {
        if (auto file = find(request->fileContext()))
            return file->deviceControl(std::move(request));
        request->complete(kInvalidHandle, 0);
        return false;
    }

    void cancel(uintptr_t fileContext, const void* requestKey) override {
        if (auto file = find(fileContext))
            file->cancel(requestKey);
    }

    void cleanup(uintptr_t fileContext) override {
        if (auto file = find(fileContext))
            file->cleanup();
    }

    // Takes the file out of the table first, so later control requests with this context end with
    // kInvalidHandle. cleanup() leaves the entry in place.
    void close(uintptr_t fileContext) override {
        std::shared_ptr<OpenFile> file;
        {
            std::lock_guard lock(mutex_);
            auto it = files_.find(fileContext);
            if (it == files_.end())
                return;
            file = std::move(it->second);
            files_.erase(it);
        }
        file->handleClosed();
    }

private:
    std::shared_ptr<OpenFile> find(uintptr_t fileContext) {
        std::lock_guard lock(mutex_);
        auto it = files_.find(fileContext);
        return it == files_.end() ? nullptr : it->second;
    }

    const std::shared_ptr<Node> node_;
    std::mutex mutex_;
    std::map<uintptr_t, std::shared_ptr<OpenFile>> files_;
    uintptr_t lastContext_ = 0;
};

} // namespace

// Each call makes a device with its own table and numbering; the node is shared.
std::shared_ptr<boundary::Device> makeInterfaceDevice(std::shared_ptr<Node> node) {
    return std::make_shared<InterfaceDevice>(std::move(node));
}

} // namespace k317kernel
