/* Marks the symbols of the public interface. The libraries are built with hidden
   visibility, so only what carries VTPROP_API is exported from the shared library. */
#ifndef VTPROP_EXPORT_H
#define VTPROP_EXPORT_H

#if defined(_WIN32)
#  if defined(VTPROP_BUILDING_SHARED)
#    define VTPROP_API __declspec(dllexport)
#  elif defined(VTPROP_USING_SHARED)
#    define VTPROP_API __declspec(dllimport)
#  else
#    define VTPROP_API
#  endif
#elif defined(__GNUC__) || defined(__clang__)
#  define VTPROP_API __attribute__((visibility("default")))
#else
#  define VTPROP_API
#endif

#endif
