// C++ exceptions stopped before they reach Objective-C++ frames.
#pragma once

#include <functional>
#include <string>

// Runs `work`. Returns true when it returned; false, with the exception's
// what() in *failure, when it threw a C++ exception. Objective-C exceptions
// pass through to the caller's @catch.
//
// Under GCC's Objective-C runtime every function of an Objective-C++ file
// unwinds with the Objective-C personality, which can neither catch a C++
// exception nor be trusted to let it pass an @try; this function is plain
// C++ so that its catch works and nothing C++ reaches an @try.
bool catchingCxxExceptions(const std::function<void()>& work,
                           std::string* failure);
