// An X client that takes the CLIPBOARD selection and never answers requests for it.
#pragma once

namespace brenik::test {

class SilentOwner {
public:
    SilentOwner();
    ~SilentOwner();
    SilentOwner(const SilentOwner&) = delete;
    SilentOwner& operator=(const SilentOwner&) = delete;
    bool ok() const { return display_ != nullptr; }

private:
    void* display_ = nullptr;
};

}  // namespace brenik::test
