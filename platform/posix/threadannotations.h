// Annotations for clang's thread-safety analysis (-Wthread-safety): they
// name the lock that guards a piece of data and the locks a function takes,
// releases or needs held, so that the compiler checks every access. Other
// compilers see nothing.
#pragma once

#if defined(__clang__)
#define GRAVIX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define GRAVIX_THREAD_ANNOTATION(x)
#endif

// A class whose objects are locks.
#define CAPABILITY(x) GRAVIX_THREAD_ANNOTATION(capability(x))
// A class whose objects hold a lock for their lifetime.
#define SCOPED_CAPABILITY GRAVIX_THREAD_ANNOTATION(scoped_lockable)
// Data read or written only while the lock is held.
#define GUARDED_BY(x) GRAVIX_THREAD_ANNOTATION(guarded_by(x))
// Data reached through a pointer only while the lock is held.
#define PT_GUARDED_BY(x) GRAVIX_THREAD_ANNOTATION(pt_guarded_by(x))
// The caller holds the locks.
#define REQUIRES(...) GRAVIX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// The function takes the locks and returns holding them.
#define ACQUIRE(...) GRAVIX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// The function releases locks the caller held.
#define RELEASE(...) GRAVIX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// The caller must not hold the locks: the function takes them itself.
#define EXCLUDES(...) GRAVIX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
