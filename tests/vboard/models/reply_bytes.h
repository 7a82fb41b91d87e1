// Test helpers for device replies: what a program's argument buffer holds after a call,
// starting from 0xff everywhere so that bytes a model never filled stand out, and the
// decoded values a reply carries.
#pragma once

#include "models/device_model.h"
#include "tobrin/ioctl_code.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace vboard_test
{

using Bytes = std::vector<std::uint8_t>;

// The argument buffer of a read-direction request after the reply was copied into it,
// as a kernel copies out exactly the encoded size.
inline Bytes argument_after(std::uint32_t request, const vboard::DeviceReply &reply)
{
    Bytes buffer(tobrin_ioc_size(request), 0xff);
    for (std::size_t i = 0; i < buffer.size() && i < reply.out.size(); ++i) {
        buffer[i] = reply.out[i];
    }
    return buffer;
}

// The reply's decoded values of kind T; a failure (and T's defaults) when it carries
// another kind or none.
template <class T> T extra_of(const vboard::DeviceReply &reply)
{
    const T *extra = std::get_if<T>(&reply.extra);
    EXPECT_NE(extra, nullptr) << "the reply carries decoded values of kind " << reply.extra.index();
    return extra ? *extra : T{};
}

inline bool has_no_extra(const vboard::DeviceReply &reply)
{
    return std::holds_alternative<std::monostate>(reply.extra);
}

// A model's check of its configuration and its constructor agree with the verdict: validate
// gives no sentence and the constructor succeeds exactly when ok; otherwise the constructor
// throws std::invalid_argument.
template <class Model, class Config>
void expect_config_verdict(const char *name, const Config &config, bool ok)
{
    const std::string why = Model::validate(config);
    EXPECT_EQ(why.empty(), ok) << name << ": " << why;
    if (ok) {
        EXPECT_NO_THROW(Model{config}) << name;
    } else {
        EXPECT_THROW(Model{config}, std::invalid_argument) << name;
    }
}

} // namespace vboard_test
