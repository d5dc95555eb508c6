// Wine's <math.h> with the long double forms the Windows C run time's
// header defines inline (long double is double on the MSVC ABI), which
// libc++'s <cmath> names. Found between libc++'s headers and Wine's.
#pragma once

#include_next <math.h>

#ifdef __cplusplus
// Exported by ucrtbase.dll, not declared by Wine's header.
extern "C" {
// C linkage keeps these names unmangled, so they match the run time's exports. They must come
// before erfcl below, which calls erfc.
double __cdecl erfc(double x);
float __cdecl erfcf(float x);
}

extern "C++" {
// Both conversions are exact, since the two types share one representation here, but they stay
// distinct types to the compiler. The cast in this and the following wrappers therefore picks the
// double function by type; an uncast argument could select a long double overload, where one is
// visible, and lead back into the wrapper.
inline long double erfcl(long double x) { return erfc(static_cast<double>(x)); }
inline double nexttoward(double x, long double y) {
  return nextafter(x, static_cast<double>(y));
}
inline float nexttowardf(float x, long double y) {
  return nextafterf(x, static_cast<float>(y));
}
// Takes the same step as nextafterl, as both arguments have one type: from 1.0 toward 2.0 it gives
// 1 + 2^-52, the next double.
inline long double nexttowardl(long double x, long double y) {
  return nextafter(static_cast<double>(x), static_cast<double>(y));
}
inline long double acosl(long double x) { return acos(static_cast<double>(x)); }
inline long double asinl(long double x) { return asin(static_cast<double>(x)); }
inline long double atanl(long double x) { return atan(static_cast<double>(x)); }
inline long double ceill(long double x) { return ceil(static_cast<double>(x)); }
inline long double cosl(long double x) { return cos(static_cast<double>(x)); }
inline long double coshl(long double x) { return cosh(static_cast<double>(x)); }
inline long double expl(long double x) { return exp(static_cast<double>(x)); }
inline long double fabsl(long double x) { return fabs(static_cast<double>(x)); }
inline long double floorl(long double x) {
  return floor(static_cast<double>(x));
}
inline long double logl(long double x) { return log(static_cast<double>(x)); }
inline long double log10l(long double x) {
  return log10(static_cast<double>(x));
}
inline long double sinl(long double x) { return sin(static_cast<double>(x)); }
inline long double sinhl(long double x) { return sinh(static_cast<double>(x)); }
inline long double sqrtl(long double x) { return sqrt(static_cast<double>(x)); }
inline long double tanl(long double x) { return tan(static_cast<double>(x)); }
inline long double tanhl(long double x) { return tanh(static_cast<double>(x)); }
inline long double acoshl(long double x) {
  return acosh(static_cast<double>(x));
}
inline long double asinhl(long double x) {
  return asinh(static_cast<double>(x));
}
inline long double atanhl(long double x) {
  return atanh(static_cast<double>(x));
}
inline long double cbrtl(long double x) { return cbrt(static_cast<double>(x)); }
inline long double erfl(long double x) { return erf(static_cast<double>(x)); }
inline long double exp2l(long double x) { return exp2(static_cast<double>(x)); }
inline long double expm1l(long double x) {
  return expm1(static_cast<double>(x));
}
inline long double lgammal(long double x) {
  return lgamma(static_cast<double>(x));
}
inline long double log1pl(long double x) {
  return log1p(static_cast<double>(x));
}
inline long double log2l(long double x) { return log2(static_cast<double>(x)); }
inline long double logbl(long double x) { return logb(static_cast<double>(x)); }
// Rounds in the current mode, as rintl does, but without raising the inexact exception. By default
// 2.5 becomes 2, where roundl, which sends halves away from zero, gives 3.
inline long double nearbyintl(long double x) {
  return nearbyint(static_cast<double>(x));
}
inline long double rintl(long double x) { return rint(static_cast<double>(x)); }
inline long double roundl(long double x) {
  return round(static_cast<double>(x));
}
inline long double tgammal(long double x) {
  return tgamma(static_cast<double>(x));
}
inline long double truncl(long double x) {
  return trunc(static_cast<double>(x));
}
// The first argument is the ordinate, despite its name x: atan2l(1, 0) is pi/2 and atan2l(0, 1) is
// 0, so the order must be kept in the call.
inline long double atan2l(long double x, long double y) {
  return atan2(static_cast<double>(x), static_cast<double>(y));
}
// The quotient is truncated, so the result takes the sign of x: fmodl(5, 3) is 2, while remainderl
// rounds the quotient to nearest and gives -1.
inline long double fmodl(long double x, long double y) {
  return fmod(static_cast<double>(x), static_cast<double>(y));
}
inline long double powl(long double x, long double y) {
  return pow(static_cast<double>(x), static_cast<double>(y));
}
inline long double copysignl(long double x, long double y) {
  return copysign(static_cast<double>(x), static_cast<double>(y));
}
inline long double fdiml(long double x, long double y) {
  return fdim(static_cast<double>(x), static_cast<double>(y));
}
inline long double fmaxl(long double x, long double y) {
  return fmax(static_cast<double>(x), static_cast<double>(y));
}
inline long double fminl(long double x, long double y) {
  return fmin(static_cast<double>(x), static_cast<double>(y));
}
inline long double hypotl(long double x, long double y) {
  return hypot(static_cast<double>(x), static_cast<double>(y));
}
inline long double nextafterl(long double x, long double y) {
  return nextafter(static_cast<double>(x), static_cast<double>(y));
}
inline long double remainderl(long double x, long double y) {
  return remainder(static_cast<double>(x), static_cast<double>(y));
}
// Splits x into a fraction of magnitude in [0.5, 1) and a power of two: 8.0 returns 0.5 with *e =
// 4, and ldexpl(0.5, 4) restores it. Zero gives zero for both.
inline long double frexpl(long double x, int* e) {
  return frexp(static_cast<double>(x), e);
}
inline long double ldexpl(long double x, int e) {
  return ldexp(static_cast<double>(x), e);
}
inline long double modfl(long double x, long double* i) {
  double d;
  // modf writes its whole part through a double*, and a long double* does not convert to that,
  // hence the local. For -3.25, d is -3 and r is -0.25: both parts keep the sign of x.
  long double r = modf(static_cast<double>(x), &d);
  *i = d;
  return r;
}
inline long double scalbnl(long double x, int e) {
  return scalbn(static_cast<double>(x), e);
}
inline long double scalblnl(long double x, long e) {
  return scalbln(static_cast<double>(x), e);
}
// The quotient is rounded to nearest, as in remainderl, and *q receives its sign and at least its
// low three bits: for 5 and 3, *q is 2 and the result -1.
inline long double remquol(long double x, long double y, int* q) {
  return remquo(static_cast<double>(x), static_cast<double>(y), q);
}
inline int ilogbl(long double x) { return ilogb(static_cast<double>(x)); }
// Uses the current rounding mode, where lroundl sends halves away from zero. long has 32 bits on
// Windows, so results from 2^31 up need llrintl.
inline long lrintl(long double x) { return lrint(static_cast<double>(x)); }
inline long long llrintl(long double x) {
  return llrint(static_cast<double>(x));
}
inline long lroundl(long double x) { return lround(static_cast<double>(x)); }
inline long long llroundl(long double x) {
  return llround(static_cast<double>(x));
}
}
#endif
