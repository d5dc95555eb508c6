/*
 * Runs a callback and reports a std::exception as false, leaving *failure untouched on success.
 */
#include "CxxExceptions.h"

#include <exception>

bool catchingCxxExceptions(const std::function<void()>& work,
                           std::string* failure) {
  try {
    work();
    return true;
  } catch (const std::exception& e) {
    failure->assign(e.what());
  }
  return false;
}
