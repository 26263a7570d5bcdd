// qvbatch: the Batch class's front end. Creates, edits, shows, lists, deletes, holds, releases and
// opens job objects and their records; "why" tells what keeps a job from running now. Also shows
// and changes the scheduler settings (workdays, work offset, calendars) from a shell.
#include "qvbatch/command.h"

#include "platform/bootenv.h"
#include "platform/paths.h"
#include "platform/root.h"

#include <algorithm>
#include <csignal>
#include <iostream>
#include <limits>

namespace qv::cli {
namespace {

// Printed verbatim by --help. It is a raw string, so quotes and backslashes such as \% stand as
// typed, but a closing parenthesis directly followed by a double quote would end the literal
// early. Limits and exit codes quoted here are enforced elsewhere, for example 0 to 24 hours by
// the parseNumber call in main, so a change there needs the same change in this text.
constexpr const char* kUsage = R"(Usage: qvbatch COMMAND [ARGUMENTS]

Batch jobs: each job is a desktop object of the class Batch with a job record that holds its
schedule. The agent (timekeep) starts jobs when they are due.

Commands:
  qvbatch new --name NAME --command CMD [OPTIONS]   create a job; prints its number
  qvbatch set N [OPTIONS]   change job N
  qvbatch import-crontab FILE|- [--dry-run]   a job for each entry of a user's crontab
                            (- reads standard input, e.g. crontab -l | qvbatch
                            import-crontab -) that --cron can express, in $HOME (or the
                            crontab's HOME), named by a "# name: NAME" comment on a line
                            above it or after its command's first word, with the NAME=value
                            lines above it as --env; an entry imported before (same
                            schedule and command) is not made again; skipped with the
                            reason: what --cron refuses, a command with % (write \% for a
                            %), a system crontab's user column, an entry after CRON_TZ;
                            SHELL and MAILTO are warned about and not kept; --dry-run
                            shows what it would make (exit 0 all made or there, 2 an entry
                            skipped or a file over 1 MiB or with a line over 4096 bytes,
                            1 a job could not be written)
  qvbatch show N            every field of job N and its next ten runs
  qvbatch list              number, name, next run, rule and state of every job
                            (tab-separated; nothing when there are no jobs)
  qvbatch delete N [--force]   remove job N (its object, its record and its run history);
                            a running job only with --force, which stops its runs first
  qvbatch hold N            keep job N from running
  qvbatch release N         let job N run again
  qvbatch open N            start job N now, even when held, with or without an agent
                            (returns at once; its next run does not change)
  qvbatch why N             why job N is or is not due and allowed now
  qvbatch history [N] [--limit K]   the runs of job N (or of all jobs), newest first: start,
                            duration, result
  qvbatch history --keep K  keep the newest K runs of each job (100 at first)
  qvbatch stop N            end job N's running runs (SIGTERM, SIGKILL 10 seconds later;
                            exit 1 when none runs)
  qvbatch status            whether an agent scans this root (its process, since when, its
                            interval, its last scan), the runs going now and the last failures
                            (exit 3 when no agent runs)
  qvbatch --help            this text

Scheduler settings, for all jobs (the agent reads them at every scan):
  qvbatch workdays [DAYS] [--force]   show or set the company workdays:
                            mon,tue,wed,thu,fri,sat,sun (any case, also full names) or none;
                            none while jobs use a workday rule only with --force (they could
                            never run again)
  qvbatch offset [HOURS]    show or set the work offset, 0 to 24 hours after midnight
  qvbatch calendar list     the user calendars (the built-in Default is not listed)
  qvbatch calendar add NAME, qvbatch calendar delete NAME   make or remove a calendar
                            (a name without tabs, line feeds or other control characters)
  qvbatch calendar show NAME [YYYY-MM]   a month of a calendar (this month without YYYY-MM),
                            D after a day marked for this day only, Y for every year
  qvbatch calendar mark NAME YYYY-MM-DD [--yearly]   mark a day (--yearly: every year)
  qvbatch calendar clear NAME YYYY-MM-DD   remove both marks of a day
  qvbatch calendar import NAME FILE.ics   mark the all-day events of an iCalendar file:
                            an event on one date in every year 1970 to 2037 as yearly
                            marks, all others as one-day marks (years 1970 to 2037), with
                            moved occurrences (RECURRENCE-ID) in their new place and
                            cancelled events and occurrences left free; refused (exit 2,
                            nothing marked): anything but a regular file, files over 16 MiB,
                            lines over 65536 bytes unfolded, components nested over 100
                            deep, an END without its BEGIN and anything libical finds wrong

list, show, history and status take --json to print one JSON document for scripts (its
fields in the user's guide: qv_help).
show, list, why and calendar show take --now "YYYY-MM-DD HH:MM" to answer as at that moment
(files are looked at as they are).

Options of new and set:
  --name NAME                  the job's name (also its name in the log)
  --command CMD                the command, run by /bin/sh -c
  --dir DIR                    its working directory, an absolute path (new: the current
                               directory)
  --at "YYYY-MM-DD HH:MM"      its next run, local time, seconds optional, years 1970 to 2037
                               (new: now), a zone's abbreviation optional as show writes it
                               ("2028-03-24 02:30 CET"); the rules from days on keep its
                               time of day
  --at HH:MM                   today at HH:MM if that is still to come, else tomorrow
  --times HH:MM,HH:MM          several times a day, for the rules from days on: after a run
                               the next listed time of the same day, after the last the first
                               of the rule's next day (new without --at: from the first to
                               come; none removes them)
  --cron "M H DOM MON DOW"     a crontab schedule (lists, ranges, steps, names, @daily,
                               @hourly, @weekly, @monthly, @yearly) made into the rule, times,
                               skipped weekdays and window that give cron's runs; one that
                               no rule gives is refused with the reason and the nearest rule
  --repeat RULE                none, minutes, hours, days, weeks, months, days-before-month-end,
                               workday-of-month, workday-before-month-end or file
  --every N                    the rule's amount (at least 1; 0 = last day for
                               days-before-month-end)
  --skip DAYS                  weekdays it must not run on: mon,tue,wed,thu,fri,sat,sun or none
  --calendar NAME              its exception calendar (see qvbatch calendar; a name
                               without a calendar marks no day)
  --window HH:MM-HH:MM         the time of day it may start in (24:00 as the end)
  --after N                    wait for job N to have run successfully in the same work day
                               (none: no wait)
  --trigger COND --path PATH   with --repeat file: run while COND holds for PATH
                               (exists, absent, readable, writable, aged); set needs
                               both even to change one
  --age MINUTES                with --trigger aged: the file's minimum age
  --timeout LENGTH             end a run still going after LENGTH (30s, 10m, 2h, 1d, 2w, at
                               most a year; none):
                               SIGTERM to all its processes, SIGKILL 10 seconds later
  --overlap allow|skip         whether a run may start while the previous one still goes
                               (skip, the default: that start is passed over)
  --env NAME=VALUE             a variable of the job's own over the environment its runs get
                               (may be given again for more; NAME= removes it)
  --on-failure COMMAND         run by /bin/sh -c once a run has failed (exit status other
                               than 0, signal, timeout, could not start; not after stop), after
                               its last attempt, for at most 60 seconds, with QVBATCH_JOB,
                               QVBATCH_NAME, QVBATCH_RESULT (as history shows it),
                               QVBATCH_EXIT, QVBATCH_OUTPUT (the run's output file) and
                               QVBATCH_ROOT set; its result goes into the history ("" removes
                               it), for example:
                               --on-failure 'mail -s "job $QVBATCH_JOB failed" me < "$QVBATCH_OUTPUT"'
                               --on-failure 'curl -fsS -d "text=$QVBATCH_NAME: $QVBATCH_RESULT" URL'
  --retry N                    start a failed run again, up to N more times (0 to 100), each
                               attempt a row of the history; stop ends the retries too
  --retry-delay LENGTH         the wait before each new attempt, as --timeout takes it (none:
                               at once; 1m unless given)
  --notify failure|always|never
                               when the agent shows a desktop notice of a run's end
                               (failure, the default: after the last attempt of a run that
                               failed); its action "Show output" opens the run's output
                               file with xdg-open; many ends at once make one notice
  --on local|slurm[:PARTITION] where the command runs: here (local, the default) or handed
                               to a Slurm cluster with sbatch, in its default partition or
                               PARTITION; --timeout is then its time limit too (whole minutes)
  --cpus N                     with --on slurm: the CPUs the job asks for (1 to 4096)
  --memory SIZE                with --on slurm: the memory it asks for (512M, 4G; K, M, G, T)
  --hold                       keep the job from running until released

Exit status: 0 on success, 1 when the profile or the desktop fails, 2 on bad input (also for
a job or calendar that does not exist), 3 from status when no agent runs. Jobs live in the
system root, $QVBATCH_ROOT or by default ~/.local/share/qvbatch; output/N.log there links to
the output of job N's latest run.
The user's guide: qv_help.
)";

} // namespace

// The settings commands need the profile alone.
bool Command::openProfile() {
    // A failure is reported twice: false for the caller, and the reason in m_error, which main
    // prints through error(). m_profile stays null then, so nothing that uses the profile may run
    // after a false result.
    std::string error;
    m_profile = Profile::openUserProfile(&error);
    if (!m_profile)
        m_error = "cannot open the user profile: " + error;
    return m_profile != nullptr;
}

// Opens the profile and the desktop and makes sure the desktop knows the Batch class.
bool Command::open() {
    // openProfile has already put its reason into m_error, so this only passes the failure on.
    // Adding a message here would overwrite the more exact one.
    if (!openProfile())
        return false;
    // One string serves the three steps below. Each reason has to be copied into its own member
    // before the next call, which may overwrite it.
    std::string error;
    // Without a desktop, open() fails as a whole. The two steps after it are treated as softer
    // failures: they leave a message behind and open() still returns true.
    m_desktop = Desktop::openSystemDesktop(&error);
    if (!m_desktop) {
        m_error = "cannot open the desktop: " + error;
        return false;
    }
    // A failed registration does not stop open(). The reason waits in m_classError, apart from
    // m_error, because main prints error() only when opening returned false.
    if (!ensureBatchClassRegistered(*m_desktop, libraryFilePath(kBatchLibraryName), &error))
        m_classError = "cannot register the Batch class: " + error;
    // Only the commands about runs need the history: the others work without it.
    m_history = RunHistory::openSystemHistory(systemClock(), &error);
    // m_history may be null although open() returned true, so a command that reads runs must test
    // it first and can give m_historyError as the reason.
    if (!m_history)
        m_historyError = error;
    return true;
}

} // namespace qv::cli

// Works in two phases. First the command line is taken apart and checked, with early returns
// through fail(). Then the environment is applied, the profile or the whole desktop is opened, and
// exactly one command method is called, whose result becomes the exit status. A new command needs
// an entry in the known list as well as a branch in the dispatch at the end.
int main(int argc, char** argv) {
    using namespace qv;
    using namespace qv::cli;
    // Drops the program name. With argc 3 the range is argv + 1 to argv + 3, two arguments. With
    // argc 0, which the system permits, min gives 0 and the range is empty instead of starting
    // past its end.
    const std::vector<std::string> arguments(argv + std::min(argc, 1), argv + argc);
    if (arguments.empty())
        return fail("no command given (qvbatch --help lists them)", kExitUsage);
    // A reference into the constant vector, which lives as long as main. The flags below are
    // erased from rest, a separate copy, so the reference stays valid.
    const std::string& command = arguments[0];
    // Answered before anything is parsed or opened, so help works even when the profile or the
    // desktop cannot be opened. Words after it are ignored.
    if (command == "--help" || command == "-h" || command == "help") {
        std::cout << kUsage;
        return 0;
    }
    // The flags found below are taken out of rest, so that the later size checks count only what
    // remains: "delete 5 --force" is down to "5" when the number is checked.
    std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    // "--json" anywhere after list, show, history and status: one JSON document for scripts.
    bool json = false;
    if (command == "list" || command == "show" || command == "history" || command == "status") {
        // This runs before the --now check, which looks only at the last two words: in "show 5
        // --now TIME --json" the flag must be gone for --now to be second from last. Only the
        // first --json is removed, so a repeated one stays in rest and is refused as a surplus
        // argument.
        const auto flag = std::find(rest.begin(), rest.end(), "--json");
        json = flag != rest.end();
        if (json)
            rest.erase(flag);
    }
    // "--now TIME" at the end of show, list and why: the moment to answer for.
    TimeValue now = systemClock().now();
    // calendar counts only with show as its first word. For the other calendar actions --now stays
    // in rest and goes to parseCalendarRequest like any other word.
    const bool takesNow = command == "show" || command == "list" || command == "why" ||
                          (command == "calendar" && !rest.empty() && rest[0] == "show");
    // The size test comes first because size() - 2 is unsigned and would wrap for a shorter list.
    // For "show 5 --now TIME" rest has three words, rest[1] is --now, and the resize below leaves
    // just "5". In any other position --now is not recognised, so "list --now TIME x" ends as a
    // usage error.
    if (takesNow && rest.size() >= 2 && rest[rest.size() - 2] == "--now") {
        std::string error;
        // The time is one word, so a date with an hour has to be quoted in the shell. A time that
        // does not parse ends the program instead of falling back to the clock.
        const auto given = parseDateTime(rest.back(), "--now", error);
        if (!given)
            return fail(error, kExitUsage);
        now = *given;
        rest.resize(rest.size() - 2);
    }
    // "delete N --force" and "workdays none --force": the one flag beside a job number or a value.
    bool force = false;
    // Only these two commands lose the flag here. With "hold 5 --force" it stays in rest and the
    // check for a single job number refuses it.
    if (command == "delete" || command == "workdays") {
        const auto flag = std::find(rest.begin(), rest.end(), "--force");
        force = flag != rest.end();
        if (force)
            rest.erase(flag);
    }
    // These commands need a job number as their first word. The check below guarantees that number
    // is set for them, which the dispatch relies on when it dereferences it without a further
    // test.
    const bool takesNumber = command == "set" || command == "show" || command == "delete" ||
                             command == "hold" || command == "release" || command == "open" ||
                             command == "why" || command == "stop" || command == kRunnerCommand;
    // These three work on the profile alone, so main calls openProfile() for them instead of
    // open(), and they run without a desktop.
    const bool settings = command == "workdays" || command == "offset" || command == "calendar";
    // The dispatch at the end has no error branch: whatever gets past this list and matches no
    // earlier test is run as the runner command. A name added here without its own branch would
    // therefore end up in runObject, possibly with an empty number.
    const bool known = takesNumber || settings || command == "new" || command == "list" ||
                       command == "status" || command == "history" || command == "import-crontab";
    if (!known)
        return fail("unknown command \"" + command + "\" (qvbatch --help lists them)", kExitUsage);
    std::optional<int> number;
    std::optional<std::int64_t> claimedRun; // the runner's: a run its starter claimed
    if (takesNumber) {
        // A missing word and a word that is no job number both give an empty optional, so one
        // message covers both.
        number = rest.empty() ? std::nullopt : parseJobNumber(rest[0]);
        if (!number)
            return fail(command + " needs a job number", kExitUsage);
        // The runner has two forms: a job number alone, or the number, kClaimedRunOption and a run
        // number. Three words with another option in the middle fall through to the next test and
        // are refused there.
        if (command == kRunnerCommand && rest.size() == 3 && rest[1] == kClaimedRunOption) {
            // Run numbers are read as 64 bits, wider than the int of a job number. claimedRun
            // stays empty in the short form, which tells runObject that no run was handed over.
            claimedRun = parsePositive<std::int64_t>(rest[2]);
            if (!claimedRun)
                return fail(std::string(kClaimedRunOption) + " needs a run number", kExitUsage);
        } else if (command != "set" && rest.size() > 1) {
            // set is exempt because its further words are options, which setJob parses. For the
            // others a second word is an error, so "delete 5 6" deletes nothing rather than only
            // job 5.
            return fail(command + " takes only a job number", kExitUsage);
        }
    } else if ((command == "list" || command == "status") && !rest.empty()) {
        return fail(command + " takes no arguments", kExitUsage);
    }
    std::optional<int> historyJob;
    // The largest int stands for "no limit given": the check after the loop compares against it to
    // see whether --limit was used.
    int historyLimit = std::numeric_limits<int>::max();
    std::optional<int> historyKeep;
    if (command == "history") {
        for (std::size_t i = 0; i < rest.size(); ++i) {
            if (rest[i] == "--limit" || rest[i] == "--keep") {
                // parseJobNumber is borrowed for the counts, since they too must be at least 1. An
                // option standing last has no value, which gives the same error as a bad one.
                const std::optional<int> value =
                    i + 1 < rest.size() ? parseJobNumber(rest[i + 1]) : std::nullopt;
                // The assignment below picks its target by option: historyLimit itself, or the int
                // that emplace() creates. emplace() runs only for --keep, so historyKeep stays
                // empty otherwise. When an option is repeated, the last value wins.
                if (!value)
                    return fail(rest[i] + " needs a number of at least 1", kExitUsage);
                (rest[i] == "--limit" ? historyLimit : historyKeep.emplace()) = *value;
                // Skips the value just read, which would otherwise be taken for a job number on
                // the next turn. "history 7 --limit 20" gives job 7 and limit 20.
                ++i;
            } else if (!historyJob && parseJobNumber(rest[i])) {
                // Only the first number is accepted: in "history 7 8" historyJob is already set,
                // so 8 goes to the error branch.
                historyJob = parseJobNumber(rest[i]);
            } else {
                return fail("history takes [N] [--limit K], or --keep K", kExitUsage);
            }
        }
        // Keeping K runs applies to all jobs at once, so a job number or a limit beside it is
        // refused rather than ignored. This is tested after the loop because the words may come in
        // any order.
        if (historyKeep && (historyJob || historyLimit != std::numeric_limits<int>::max()))
            return fail("history --keep K takes nothing else", kExitUsage);
    }
    // Left empty when no value is given, which makes workdays and offset show the setting instead
    // of changing it. An explicit "none" is a value and so differs from no argument.
    std::optional<Workdays> workdays;
    std::optional<int> offset;
    CalendarRequest calendar;
    // --force has been removed by now, so "workdays none --force" counts as one value.
    if ((command == "workdays" || command == "offset") && rest.size() > 1)
        return fail(command + " takes at most one value", kExitUsage);
    if (command == "workdays" && !rest.empty()) {
        std::string error;
        workdays = parseWeekdays(rest[0], "workdays", error);
        if (!workdays)
            return fail(error, kExitUsage);
    }
    if (command == "offset" && !rest.empty()) {
        // Both ends are allowed: 0 and 24 pass, 25 is refused. The optional is tested, not the
        // number, so an offset of 0 is not mistaken for a failure.
        offset = parseNumber(rest[0], 0, 24);
        if (!offset)
            return fail("offset needs a whole number of hours from 0 to 24, not \"" + rest[0] +
                            "\"",
                        kExitUsage);
    }
    if (command == "calendar") {
        // An empty message means the request was accepted and calendar is filled in. A refusal
        // brings its own exit status, unlike the other parsers here, whose errors main reports as
        // kExitUsage.
        if (const CalendarRefusal refusal = parseCalendarRequest(rest, calendar);
            !refusal.message.empty())
            return fail(refusal.message, refusal.status);
        // Not only a new name: one that calendar list cannot show on a line of its own is
        // refused wherever it is given.
        if (hasControlCharacter(calendar.name))
            return fail(calendarNameError(calendar.name, "calendar " + calendar.action),
                        kExitUsage);
    }
    // The crontab is parsed completely before the desktop is opened, so input refused as a whole
    // creates no job. importCrontab later receives the parsed result, not the words.
    CrontabImport crontab;
    if (command == "import-crontab")
        if (const std::string error = parseCrontab(rest, crontab); !error.empty())
            return fail(error, kExitUsage);

    // A runner takes a stop request only once its run is in its hands (it then ends the run and
    // records it as stopped): until then the request waits, it does not end the runner midway.
    if (command == kRunnerCommand) {
        // Blocked signals stay pending rather than being lost, though several of the same kind
        // merge into one. The mask is set before run.open() because threads inherit it from the
        // thread that creates them; one started earlier could still take the signal and end the
        // process.
        const sigset_t stops = stopSignals();
        pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    }
    // Only now: asking for help or a wrong command line leaves the disk as it was.
    if (const std::string refused = applyBootEnvironment(); !refused.empty())
        std::cerr << "qvbatch: warning: " << refused << "\n";
    // Handled ahead of Command, so status needs neither the profile nor the desktop and can answer
    // when they cannot be opened.
    if (command == "status")
        return agentStatus(json);
    // Starts unopened. Exactly one of openProfile() and open() is called on it below, and open()
    // includes the first. What it opened stays with it until main returns, after the command has
    // finished.
    Command run;
    if (settings) {
        if (!run.openProfile())
            return fail(run.error(), kExitFailure);
        if (command == "workdays")
            return run.workdays(workdays, force);
        if (command == "offset")
            return run.offset(offset);
        // now is the time given with --now for calendar show, and the clock's time for the other
        // actions.
        return run.calendar(calendar, now);
    }
    // Past this point a failure to open gives kExitFailure, so scripts can tell it from the
    // kExitUsage of a wrong command line.
    if (!run.open())
        return fail(run.error(), kExitFailure);
    // The words are handed over unparsed: new and set read their own options, which is why no
    // check above looked at them.
    if (command == "new")
        return run.newJob(rest);
    if (command == "import-crontab")
        return run.importCrontab(crontab);
    // Drops the job number and passes the options: "set 4 --hold" becomes job 4 with the single
    // word --hold. rest cannot be empty here, since number was read from its first word.
    if (command == "set")
        return run.setJob(*number, std::vector<std::string>(rest.begin() + 1, rest.end()));
    if (command == "show")
        return run.showJob(*number, now, json);
    if (command == "list")
        return run.listJobs(now, json);
    if (command == "delete")
        return run.deleteJob(*number, force);
    // One method serves both commands: true holds the job, false releases it.
    if (command == "hold" || command == "release")
        return run.holdJob(*number, command == "hold");
    if (command == "open")
        return run.openJob(*number);
    if (command == "why")
        return run.whyJob(*number, now);
    // An empty historyJob means the runs of all jobs, and an empty historyKeep means that runs are
    // shown and none are dropped.
    if (command == "history")
        return run.history(historyJob, historyLimit, historyKeep, json);
    if (command == "stop")
        return run.stopJob(*number);
    // Only the runner command is left here, since the other known commands have returned above.
    // The job number serves directly as the handle of its desktop object.
    return run.runObject(static_cast<ObjectHandle>(*number), claimedRun);
}
