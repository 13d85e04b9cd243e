// Clang's thread-safety attributes, so that the compiler checks which mutex
// guards which member and which lock a function needs. Under other
// compilers they expand to nothing. The clang builds turn the analysis on
// (-Wthread-safety) and make its findings errors.
//
// Use them on the annotated utils::Mutex (utils/Mutex.h): a member that a
// mutex guards is GUARDED_BY(it); a function that must be called with it
// held is REQUIRES(it), one that takes it itself EXCLUDES(it); where two
// mutexes may be held at once, the inner one is ACQUIRED_AFTER the outer.
#pragma once

#if defined(__clang__)
#define TESS_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TESS_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) TESS_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY TESS_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) TESS_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) TESS_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) TESS_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) TESS_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) TESS_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) TESS_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) TESS_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) TESS_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) TESS_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) TESS_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) TESS_THREAD_ANNOTATION(lock_returned(x))
// For the rare function whose locking the analysis cannot follow; say why
// next to each use.
#define NO_THREAD_SAFETY_ANALYSIS TESS_THREAD_ANNOTATION(no_thread_safety_analysis)
