/*
 * TilloroExport.h - symbol export and calling-convention macros shared by
 * the public TilloroEx headers.
 */
#ifndef TILLORO_EXPORT_H
#define TILLORO_EXPORT_H

#if defined(_WIN32)
#if defined(TILLOROEX_BUILDING)
#define TILLORO_API __declspec(dllexport)
#else
#define TILLORO_API __declspec(dllimport)
#endif
/* The flat functions use the C default calling convention. */
#define TILLORO_CALL __cdecl
#else
#define TILLORO_API __attribute__((visibility("default")))
#define TILLORO_CALL
#endif

#endif /* TILLORO_EXPORT_H */
