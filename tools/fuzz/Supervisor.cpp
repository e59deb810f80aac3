/*
 * Runs the fuzz cases in child processes, so that a crash or a stuck call costs one worker and not
 * the run. A queue of case ranges feeds up to options.workers processes; their reports arrive over
 * pipes as text lines, which update the open case of the worker and the totals of its class. When
 * a pipe ends, the worker is reaped and the unrun tail of its range goes back to the front of the
 * queue. The result is 0 without findings, 1 with findings and 2 when the run itself could not go
 * on.
 */
#include "tools/fuzz/Supervisor.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// POSIX leaves this declaration to the program; spawn() copies the list with a few entries
// replaced.
extern char** environ;

namespace fuzz
{
namespace
{
struct Counts
{
    // One case can add to several of these. A frozen case is also counted under hangs.
    int cases = 0, crashes = 0, hangs = 0, frozen = 0, nonFinite = 0, silent = 0, changed = 0;

    // Leaves out `frozen`, because those cases are in `hangs` already.
    bool clean() const { return crashes + hangs + nonFinite + silent + changed == 0; }

    juce::String text() const
    {
        return "crashes " + juce::String (crashes) + ", hangs " + juce::String (hangs) + " (editor frozen "
               + juce::String (frozen) + "), non-finite parameters " + juce::String (nonFinite)
               + ", silent output " + juce::String (silent) + ", changed files "
               + juce::String (changed);
    }
};

// Case indices of one class, from `from` up to but not including `to`.
struct Range
{
    int cls, from, to;
};

// One live worker and what its reports have said so far. It holds plain numbers for process and
// pipe, so copies are harmless and finish() has to close and reap explicitly.
struct Running
{
    pid_t pid = -1;
    int fd = -1;
    Range range {};
    int current = -1;             // the case begun and not ended
    bool ready = false;           // the worker has started its cases
    bool hangCounted = false;     // the current case already counted as a hang
    juce::String description;     // of the current case
    // Set at the start and whenever bytes arrive; the silence limit is measured from here.
    juce::int64 lastActivity = 0;
    // Bytes after the last newline, kept because a read can end in the middle of a line.
    std::string pending;
    juce::File home;
};

class Supervisor
{
public:
    explicit Supervisor (const Options& o) : options (o) {}

    int run()
    {
        // mkdtemp() writes the final name over the X's, so this has to be a writable array.
        char pattern[] = "/tmp/corvan-fuzz-XXXXXX";
        if (mkdtemp (pattern) == nullptr)
        {
            std::perror ("corvan-fuzz: mkdtemp");
            return 2;
        }
        runFolder = juce::File (pattern);
        if (options.logPath.isNotEmpty())
            log = std::fopen (options.logPath.toRawUTF8(), "w");

        if (options.onlyClass >= 0)
            queue.push_back ({ options.onlyClass, options.onlyCase, options.onlyCase + 1 });
        else
            for (int c = 0; c < numClasses; ++c)
            {
                const int n = options.counts[c];
                // A class is split into at most one part per worker, with about ten cases or more
                // in each. With 25 cases and 8 workers there are 2 parts, 0 to 12 and 12 to 25;
                // the shared bounds leave no gap and no overlap. Fewer than ten cases make one
                // part, none makes no entry.
                const int parts = juce::jmax (1, juce::jmin (options.workers, n / 10));
                for (int k = 0; k < parts && n > 0; ++k)
                    queue.push_back ({ c, n * k / parts, n * (k + 1) / parts });
            }

        const auto t0 = nowMs();
        auto lastProgress = t0;
        int planned = 0;
        for (const auto& range : queue)
            planned += range.to - range.from;

        std::vector<Running> slots;
        bool failed = false;
        while (! failed && (! queue.empty() || ! slots.empty()))
        {
            if (nowMs() - lastProgress > 60000)
            {
                lastProgress = nowMs();
                int done = 0;
                for (const auto& c : counts)
                    done += c.cases;
                std::printf ("corvan-fuzz: %d of %d cases after %d s\n", done, planned, (int) ((lastProgress - t0) / 1000));
                std::fflush (stdout);
            }

            // Refills free places on every round, which is also how a range put back by finish()
            // gets its new worker.
            while (! queue.empty() && (int) slots.size() < options.workers)
            {
                Running w;
                w.range = queue.front();
                queue.erase (queue.begin());
                if (w.range.from >= w.range.to)
                    continue;
                if (! spawn (w))
                    return 2;
                slots.push_back (w);
            }

            // Rebuilt each round so that fds[i] belongs to slots[i]; whatever removes one below
            // has to remove the other.
            std::vector<pollfd> fds;
            for (auto& w : slots)
                fds.push_back ({ w.fd, POLLIN, 0 });
            // The timeout lets the silence check and the progress line run even when no worker
            // reports.
            poll (fds.data(), fds.size(), 200);

            for (size_t i = 0; i < slots.size(); ++i)
            {
                auto& w = slots[i];
                bool ended = false;
                // After a worker's end the pipe still delivers what was written before, and only
                // then does read() return 0. Its last lines are thus handled before finish()
                // judges the open case.
                if (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
                {
                    char buffer[4096];
                    const auto n = ::read (w.fd, buffer, sizeof (buffer));
                    if (n > 0)
                    {
                        w.pending.append (buffer, (size_t) n);
                        w.lastActivity = nowMs();
                        for (auto nl = w.pending.find ('\n'); nl != std::string::npos; nl = w.pending.find ('\n'))
                        {
                            handleLine (w, juce::String (w.pending.substr (0, nl)));
                            w.pending.erase (0, nl + 1);
                        }
                    }
                    else
                        ended = true;
                }

                // A worker silent for too long is stuck where its own watchdog cannot act.
                const auto silence = nowMs() - w.lastActivity;
                // Before its "R" line a worker gets 120 s to start up, afterwards 20 s between
                // reports.
                if (! ended && silence > (w.ready ? 20000 : 120000))
                {
                    kill (w.pid, SIGKILL);
                    ended = true;
                    // Counting the hang here also marks the case, so that finish() does not take
                    // the SIGKILL for a crash.
                    if (w.current >= 0 && ! w.hangCounted)
                        countHang (w, "no report for 20 s");
                }

                if (ended)
                {
                    if (! finish (w))
                        failed = true;
                    slots.erase (slots.begin() + (long) i);
                    fds.erase (fds.begin() + (long) i);
                    // For i = 0 this wraps around, and the loop's ++i brings it back to 0, which
                    // now holds the next worker.
                    --i;
                }
            }
        }

        // Workers are left here only after a failure, since the loop otherwise runs until there
        // are none.
        for (auto& w : slots)
            kill (w.pid, SIGKILL);

        const auto seconds = (double) (nowMs() - t0) * 1.0e-3;
        Counts total;
        juce::String head = "corvan-fuzz seed " + juce::String (options.seed) + ":";
        for (int c = 0; c < numClasses; ++c)
        {
            if (counts[c].cases == 0)
                continue;
            line ("  " + juce::String (classTitles[c]) + " (" + juce::String (counts[c].cases) + " cases): " + counts[c].text());
            total.cases += counts[c].cases;
            total.crashes += counts[c].crashes;
            total.hangs += counts[c].hangs;
            total.frozen += counts[c].frozen;
            total.nonFinite += counts[c].nonFinite;
            total.silent += counts[c].silent;
            total.changed += counts[c].changed;
        }
        line (head + " " + juce::String (total.cases) + " cases in " + juce::String (seconds, 1) + " s: " + total.text());

        if (log != nullptr)
            std::fclose (log);
        // Returns before the folder is deleted, because the failure message has just named a log
        // inside it.
        if (failed)
            return 2;
        runFolder.deleteRecursively();
        return total.clean() ? 0 : 1;
    }

private:
    void line (const juce::String& text)
    {
        std::printf ("%s\n", text.toRawUTF8());
        std::fflush (stdout);
        if (log != nullptr)
        {
            std::fprintf (log, "%s\n", text.toRawUTF8());
            std::fflush (log);
        }
    }

    // The description is empty when the case ended before its "D" line arrived.
    void finding (const Running& w, int index, const juce::String& what)
    {
        line (juce::String (classNames[w.range.cls]) + " case " + juce::String (index) + " [" + w.description + "]: " + what);
    }

    // Reports against w.current, so it has to be called while the case is still open.
    void countHang (Running& w, const juce::String& what)
    {
        w.hangCounted = true;
        ++counts[w.range.cls].hangs;
        finding (w, w.current, "hang: " + what);
    }

    // A line is a kind letter, a space, the case index and further text. "E 12 NC x" gives index
    // 12 and the flags "NC", which adds one to non-finite and one to changed. Unknown letters are
    // ignored.
    void handleLine (Running& w, const juce::String& text)
    {
        const auto kind = text.substring (0, 1);
        const auto rest = text.substring (2);
        const int index = rest.getIntValue();
        if (kind == "R")
            w.ready = true;
        else if (kind == "B")
        {
            w.current = index;
            w.hangCounted = false;
            w.description = {};
            ++counts[w.range.cls].cases;
        }
        else if (kind == "D")
            w.description = rest.fromFirstOccurrenceOf (" ", false, false);
        else if (kind == "S" || kind == "K")
        {
            // Only the first such report of a case counts; "B" clears the mark for the next one.
            if (! w.hangCounted && w.current >= 0)
                countHang (w, rest.fromFirstOccurrenceOf (" ", false, false));
        }
        else if (kind == "E")
        {
            const auto flags = rest.fromFirstOccurrenceOf (" ", false, false).upToFirstOccurrenceOf (" ", false, false);
            auto& c = counts[w.range.cls];
            if (flags.contains ("N")) ++c.nonFinite;
            if (flags.contains ("Q")) ++c.silent;
            if (flags.contains ("C")) ++c.changed;
            // The frozen count goes up even if a hang was reported earlier, but the hang itself is
            // not counted twice.
            if (flags.contains ("U"))
            {
                ++c.frozen;
                if (! w.hangCounted)
                    countHang (w, "message thread kept busy");
            }
            if (flags != "-")
                finding (w, index, rest.fromFirstOccurrenceOf (" ", false, false));
            else if (options.verbose)
                finding (w, index, "ok");
            // Has to come after the findings above, as countHang() still needs the index. From
            // here on, the end of the worker is no longer charged to this case.
            w.current = -1;
        }
    }

    // Fills in pid, pipe, home and start time of `w`; on false there is no worker to reap.
    bool spawn (Running& w)
    {
        // Numbers the workers over the whole run, so one that takes over a broken range starts in
        // a fresh folder.
        static int serial = 0;
        w.home = runFolder.getChildFile ("worker-" + juce::String (++serial));
        w.home.createDirectory();

        // Both ends far from the low numbers and closed on exec: a worker holds only its
        // own report end, as its fd 3, so that the end of a worker is seen at once.
        int fds[2];
        if (pipe (fds) != 0)
            return false;
        for (auto& fd : fds)
        {
            const int moved = fcntl (fd, F_DUPFD_CLOEXEC, 10);
            close (fd);
            fd = moved;
        }

        const auto logFile = w.home.getChildFile ("worker.log").getFullPathName();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        // The duplicate does not inherit close-on-exec, so descriptor 3 survives into the worker
        // while the two originals close.
        posix_spawn_file_actions_adddup2 (&actions, fds[1], 3);
        // In verbose mode both streams open the same log separately, each with its own offset;
        // O_APPEND keeps them from overwriting each other.
        posix_spawn_file_actions_addopen (&actions, 1, options.verbose ? logFile.toRawUTF8() : "/dev/null", O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_addopen (&actions, 2, logFile.toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND, 0644);

        std::vector<std::string> args { options.self.toStdString(), "--worker", classNames[w.range.cls],
                                        std::to_string (w.range.from), std::to_string (w.range.to),
                                        "--seed", std::to_string (options.seed), "--bundle", options.bundle.toStdString() };
        if (options.saveFolder.isNotEmpty())
        {
            args.push_back ("--save");
            args.push_back (options.saveFolder.toStdString());
        }

        const auto home = w.home.getChildFile ("home").getFullPathName();
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
        {
            const std::string entry (*e);
            // rfind() with position 0 is a prefix test. The inherited entries are dropped and not
            // merely followed by new ones, since a lookup may stop at the first of two equal
            // names.
            if (entry.rfind ("HOME=", 0) != 0 && entry.rfind ("XDG_CONFIG_HOME=", 0) != 0 && entry.rfind ("XDG_DATA_HOME=", 0) != 0)
                env.push_back (entry);
        }
        env.push_back ("HOME=" + home.toStdString());
        env.push_back ("XDG_CONFIG_HOME=" + home.toStdString() + "/.config");
        env.push_back ("XDG_DATA_HOME=" + home.toStdString() + "/.local/share");
        juce::File (home).createDirectory();

        // These point into the strings of `args` and `env`, which must not change or go away
        // before posix_spawn() returns.
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back (a.data());
        argv.push_back (nullptr);
        for (auto& e : env) envp.push_back (e.data());
        envp.push_back (nullptr);

        // Returns the error number itself instead of setting errno, hence strerror (result) below.
        const int result = posix_spawn (&w.pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy (&actions);
        // While the supervisor held this write end too, the pipe would not report its end when the
        // worker exits.
        close (fds[1]);
        if (result != 0)
        {
            close (fds[0]);
            std::fprintf (stderr, "corvan-fuzz: cannot start a worker: %s\n", std::strerror (result));
            return false;
        }
        w.fd = fds[0];
        w.lastActivity = nowMs();
        return true;
    }

    /** A worker ended: counts a crash against its open case and queues the rest of its
        range; false when it could not even start. */
    bool finish (Running& w)
    {
        close (w.fd);
        int status = 0;
        // Collects the exit status and blocks until the process is gone.
        waitpid (w.pid, &status, 0);
        const bool clean = WIFEXITED (status) && WEXITSTATUS (status) == 0;

        // Stops the whole run: putting the range back would only start another worker the same
        // way.
        if (! w.ready)
        {
            line ("corvan-fuzz: a worker failed to start (status " + juce::String (status) + "); its log: "
                  + w.home.getChildFile ("worker.log").getFullPathName());
            return false;
        }

        if (w.current >= 0)
        {
            // A worker that ended itself over a stuck call is a matter for the hang count, not a
            // crash.
            const bool byWatchdog = WIFEXITED (status) && WEXITSTATUS (status) == watchdogExitCode;
            if (! byWatchdog && ! w.hangCounted)
            {
                ++counts[w.range.cls].crashes;
                // The worker's last words (its standard error) go with the finding.
                auto lastLines = juce::StringArray::fromLines (w.home.getChildFile ("worker.log").loadFileAsString().trimEnd());
                // Keeps the last two lines; with fewer the number is zero or negative and nothing
                // is removed.
                lastLines.removeRange (0, lastLines.size() - 2);
                finding (w, w.current, (WIFSIGNALED (status) ? "crash: signal " + juce::String (WTERMSIG (status))
                                                              : "crash: exit status " + juce::String (WEXITSTATUS (status)))
                                           + (lastLines.isEmpty() ? juce::String() : " (log: " + lastLines.joinIntoString (" | ") + ")"));
            }
            // Resumes after the case that broke the worker: in a range 0 to 12 that ended in case
            // 4, 5 to 12 goes to the front. If it was the last case, nothing is left to queue.
            if (w.current + 1 < w.range.to)
                queue.insert (queue.begin(), { w.range.cls, w.current + 1, w.range.to });
        }
        else if (! clean)
        {
            line ("corvan-fuzz: a worker ended between cases (status " + juce::String (status) + ")");
        }

        // A killed worker's home may hold FIFOs and links: only the folder goes.
        if (! options.verbose)
            w.home.deleteRecursively();
        return true;
    }

    Options options;
    juce::File runFolder;
    std::vector<Range> queue;
    // Indexed by CaseClass, so the totals of a class add up over its workers.
    Counts counts[numClasses];
    // Stays null without a log path or when the file cannot be opened; its users test for that.
    FILE* log = nullptr;
};
} // namespace

int runSupervisor (const Options& options)
{
    return Supervisor (options).run();
}
} // namespace fuzz
