// The driver of the box QP solver: settles the cases without bounds within reach, runs the
// interior-point method (interior_point.hpp) on one problem or two side by side, and polishes
// each solved problem into the exact minimiser (polisher.hpp).
#include "util/box_qp.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "util/banded_objective.hpp"
#include "util/folded_rows.hpp"
#include "util/interior_point.hpp"
#include "util/interrupt.hpp"
#include "util/memory.hpp"
#include "util/polisher.hpp"
#include "util/simd_lanes.hpp"

namespace wayform {
namespace box_qp {
namespace {

// Tolerance and iteration limit that decide whether the problem counts as solved.
constexpr double kDecisionTolerance = 1e-4;
constexpr std::size_t kMaxIterations = 1000;
// Before polishing, every solved problem runs on to this tighter gap. The condition number of
// the problem grows like n⁴, so at the decision tolerance a long path's iterate can guess most
// of its active bounds wrong, and one exchange in a long free run moves every value of that run:
// principal pivoting from such a guess takes many rounds or cycles. A few more iterations
// instead make the guess right but for a handful of values. Much tighter makes z/s overflow.
constexpr double kPolishTolerance = 1e-10;
constexpr std::size_t kMaxPolishIterations = 200;
// A single problem of at most this many unknowns (a window's size), solved whole, is polished
// from its guess at the decision tolerance instead: on the benchmark's inputs at 10^3 and 10^4
// points pivoting from there took up to nine more rounds, each near a few changes only, which
// cost less than the up to eight further iterations. Only measured for a single problem: x and
// y side by side keep the run.
constexpr std::size_t kEarlyGuessColumns = 16384;
// Half-widths beyond this are first tried as no bounds at all.
constexpr double kLargestHalfWidth = 1e100;
// In the solve's units no offset exceeds 2^kLargestOffsetExponent, so that sums of their
// squares (F, the gap's scale) stay finite at any length: a half-width tiny beside the offsets
// would otherwise square them to infinity and turn a feasible problem into a failure.
constexpr int kLargestOffsetExponent = 400;
// Long problems are first solved in overlapping windows of this many columns, and pivoting on
// the whole problem starts from their answers (the ends of each window, kWindowMargin columns
// on each side, are left to the neighbouring windows). A single problem's windows hold half as
// many as those of x and y side by side: their method's records (120 bytes per column) then
// stay in a core's cache of 2 MiB, and their estimates and runs guess alike. Against windows of
// 16,384 columns a call took 0.90 to 0.99 of its time at 10^6 points and 0.86 to 0.96 at 10^5
// (the four families at 0.01 to 10 times the spacing), with the answers moved by at most
// 1.6·10⁻¹³ of the extent; windows of 4,096 gained little more. Problems are cut into windows
// from the same length on, twice that of x and y's windows.
template <typename V>
constexpr std::size_t kWindowColumns = kLanes<V> == 2 ? 16384 : 8192;
// A single problem's windows only guess the active set, and the whole problem's first round
// solves every block again, so a narrower margin costs a few wrong guesses near the seams at
// most: from 1024 to 256 columns the windows' interior-point work fell by a tenth and a call
// at 10^6 points took 0.88 to 0.995 of its time, median 0.96 (the four families at 0.01 to 10
// times the spacing; 128 gained a further 2 % at most). The windows of x and y side by side guess
// the long free runs of their paths, which a narrower margin cuts nearer the seams: at 512
// columns a noisy walk at ten times the spacing took 1.65 times as long at 10^6 points, GPS-like
// tracks at three and ten times and noisy lines at 0.3 times 1.07 to 1.1 (256: up to 2.1).
template <typename V>
constexpr std::size_t kWindowMargin = kLanes<V> == 2 ? 1024 : 256;
// The windows of x and y side by side run on to a gap of 1e-9 and guess from kGuessStep times
// the predictor's direction ahead of where they stop (RunOn::guess_ahead), as x and y solved
// whole do (kSideBySideGap): at 1e-12, where the iterate itself guessed right, they took one
// to three iterations more, and from the iterate at the polishing gap each window's polishing
// (windows were polished then) had cost more than those (up to 2.6 s of 5.7 s at a million
// points); without polishing, 1e-8 made GPS-like tracks at three times the spacing take 1.3
// times as long, and 1e-10 gained nothing. Against the run to
// 1e-12, a call at 10^6 points took 0.84 to 0.98 of its time (noisy walks at 0.3 to three
// times the spacing, GPS-like tracks at 0.3 to three times, noisy lines at 0.3 times, repeated
// runs at the spacing and ten times; noisy walks at ten times 0.98 to 1.05; 0.94 to 1.03 at 10^5
// points; windows run two at a time). A single problem's windows stop at 1e-8 from the
// iterate itself: at 10^6 points, from 1e-10 to 1e-8 saved about one iteration in every window
// and changed its guess at a few values only (the whole problem solved at most a quarter of the
// path more), a call taking 0.91 to 1.0 of its time (noisy lines at the spacing, repeated runs
// at three times, GPS-like tracks at 0.3 to 3 times; 0.94 to 0.97 at 10^5 points).
template <typename V>
constexpr double kWindowPolishTolerance = kLanes<V> == 2 ? 1e-9 : 1e-8;
// A window whose guess at the decision tolerance holds at least kDenseActiveShare of active
// bounds, and no run of free values longer than kDenseLongestFreeRun, hands that guess over as
// it is, without the run on. Between bounds active that densely the blocks are short, so
// pivoting corrects a wrong guess with a short solve, which costs less than the run on (four
// or more iterations where the decision took four). Where a long free run lies in the window,
// one wrong guess inside it makes every round of pivoting solve that run again (noisy lines
// and GPS-like tracks at 0.3 to 3 times the spacing, with up to 7 % of the bounds active,
// took up to ten times as long from such guesses). A single problem hands over from 15 %: at
// 10^6 points GPS-like tracks at 0.1 times the spacing, noisy walks at the spacing and noisy
// lines at 0.3 times (16 to 18.5 % active, free runs of up to 62) then took 0.82 to 0.88 of
// their time, pivoting on the whole now that the search goes on from where pivoting stalls
// (starting over, it took 7 % longer). The windows of x and y side by side, then polished one
// by one, gained nothing from it: a noisy walk at the spacing took 167 rounds of pivoting in
// its 140 windows instead of 10.
template <typename V>
constexpr double kDenseActiveShare = kLanes<V> == 2 ? 0.2 : 0.15;
constexpr std::size_t kDenseLongestFreeRun = 64;
// x and y side by side, solved whole, skip the run on where a lane's guess at the decision
// holds at least this share of active bounds and no long free run, as the windows do: the
// blocks are short there, and pivoting corrects a wrong guess with short solves where the run
// on took four to eight iterations more. Such a lane runs on only while the other still
// iterates (its passes then cost nothing; AfterDecision::kAlongside), and its guess is taken
// where both stop: taken at its own decision, on GPS-like tracks at 0.01 times the spacing at
// 10^3 points where the other lane ran on all the same, polishing took 11 rounds instead of 2
// and the call 5 % longer. On the benchmark's inputs at 10^3 and 10^4 points (seeds 12345 and
// 7), noisy walks, noisy lines and repeated runs at 0.01 to 1 times the spacing and GPS-like
// tracks at 0.01 times then took 0.63 to 0.95 of their time (median 0.73), the other cases
// 0.95 to 1.03; shares of 0.15 and 0.2 left GPS-like tracks at 0.01 times as they were, and
// 0.2 also noisy walks at the spacing.
constexpr double kWholeDenseActiveShare = 0.1;
// x and y side by side, solved whole, run on to this gap only, and guess their active sets
// from kGuessStep times the predictor's direction ahead of where they stop, as a single
// problem polished from the decision does: at the polishing gap the iterate still guessed a
// few bounds in long free runs wrong, and each wrong one made polishing solve the run again
// (noisy lines at 0.3 times the spacing at 10^4 points: 5 rounds, from ahead 2). On the
// benchmark's inputs at 10^3 and 10^4 points (seeds 12345 and 7, medians of 9 calls
// alternating in one process) noisy lines at 0.3 times took 0.71 to 0.78 of their time at 10^4
// points and 0.95 to 0.97 at 10^3, noisy walks, GPS-like tracks and repeated runs at the
// spacing and beyond 0.89 to 0.98 where the run or polishing got shorter, the other cases 0.97
// to 1.02. At the polishing gap, looking ahead took the polishing of the same cases down alike,
// but its pass cost the others 1 %; at 1e-8 five of 216 inputs of seeds 1 to 3 took polishing
// more rounds (a GPS-like track of 3,000 points at ten times the spacing 9 instead of 2), at
// 1e-9 one (3 instead of 2).
constexpr double kSideBySideGap = 1e-9;
// A single problem's window whose dense guess is handed over after at most this many
// iterations takes it looking ahead, as a problem solved whole does (kGuessStep): so early,
// the iterate's slacks and multipliers have hardly parted, and it guessed nearly every bound
// active. At 10^6 points repeated runs at 0.01 times the spacing (44 of 64 windows decided
// after 3 iterations, where 97 % of the bounds were guessed active and 73 % looking ahead)
// left pivoting on the whole 19,406 exchanges instead of 207,825 and 4 later rounds instead of
// 9, the call taking 0.83 of its time (0.88 at 10^5 points). Windows decided later guessed
// within 1 to 4 % of their guess looking ahead, and looking ahead in every dense window made
// noisy walks at 0.01 to 0.3 times the spacing and noisy lines at 0.01 times 2 to 5 % slower.
constexpr std::size_t kLookAheadIterations = 3;
// A single problem of at least this many unknowns is folded onto both lanes of a Pair
// (folded_rows.hpp): below, the seam's extra work outweighs the second lane (measured: from
// 6 unknowns on, folding is faster). The seam needs two indices in each lane.
constexpr std::size_t kFoldedColumns = 8;
static_assert(kFoldedColumns >= 3);
// The columns either side of the values outside the box that a single problem's window solves
// where its estimate leaves the box only on a narrow stretch (solve_about_outside). At 10^6
// points 64 to 256 columns took the same time; 1,024 cost noisy lines at three times the
// spacing 5 % more.
constexpr std::size_t kOutsideMargin = 256;
// Rounds of exact solves of principal pivoting and of the active-set search (most rounds of the
// search solve a few blocks only).
constexpr std::size_t kMaxPivotRounds = 50;
constexpr std::size_t kMaxSearchRounds = 200;
// x and y side by side, solved whole or after their windows, hand over to the search after
// pivoting's first round when the blocks around its exchanges hold most of the path (or, on a
// long path, when many lie next to a long free run: Polisher::pivot). Their active bounds are few
// and lie in long free runs, where every round of either method solves the run again, and
// pivoting's exchanges made at once overshoot: on a noisy line of 10^4 points at 0.3 times the
// spacing one coordinate took 12 rounds before pivoting stalled, the search 6; GPS-like tracks
// and walks at 10^3 points stalled after 4 or 5 rounds, where the search took 2 or 3 (one more
// on a noisy line at 10^3 points). Where the blocks around the exchanges are short, pivoting's
// next round solves only them, where the search's steps move whole blocks, to be solved again.
template <typename V>
constexpr bool kSearchOnLongBlocks = kLanes<V> == 2;

// How far a solved problem runs on before its guess is taken: to the duality gap `gap`, unless
// its guess at the decision tolerance holds at least a share `dense_share` of active bounds and
// no long free run (kDenseActiveShare).
struct RunOn {
    double gap;
    std::optional<double> dense_share = std::nullopt;
    // A single problem solved whole first looks for its minimiser without bounds (see
    // run_interior_point).
    bool free_first = false;
    // Only the guess's active set is read, not its values: a window, whose free values the
    // whole problem's pivoting solves again in its first round.
    bool active_set_only = false;
    // A dense guess is not taken at the decision but where the other lane stops
    // (kWholeDenseActiveShare).
    bool dense_alongside = false;
    // A problem that ran on to `gap` guesses from ahead of where it stopped (kSideBySideGap).
    bool guess_ahead = false;
};

// Whether the guess's active bounds are dense enough to hand it over without the run on (see
// kDenseActiveShare).
bool dense(const Guess& guess, double share) {
    std::size_t active = 0;
    std::size_t free_run = 0;
    for (const signed char bound : guess.bound) {
        active += bound != 0 ? 1 : 0;
        free_run = bound != 0 ? 0 : free_run + 1;
        if (free_run > kDenseLongestFreeRun) {
            return false;
        }
    }
    return static_cast<double>(active) >= share * static_cast<double>(guess.bound.size());
}

// What an interior-point run leaves for polishing, per problem; with `exact`, the guess's values
// are the minimiser already (no bound active), and no iteration was run.
struct Solved {
    Guess guess;
    std::size_t iterations = 0;
    bool exact = false;
};

// The rows of the column groups [begin, end) of A as a problem of its own: the values beside
// the window count as fixed where they are (zero displacement).
BandedRows window_rows(const BandedRows& a, std::size_t begin, std::size_t end) {
    const std::size_t per = a.rows_per_column;
    BandedRows window{end - begin, per, {}};
    window.coefficients.assign(a.coefficients.begin() + static_cast<std::ptrdiff_t>(begin * per),
                               a.coefficients.begin() + static_cast<std::ptrdiff_t>(end * per));
    return window;
}

// The minimiser of ‖r + A·w‖ without bounds; empty where the exact solve fails.
std::optional<std::vector<double>> free_minimiser(const BandedRows& a, std::span<const double> r,
                                                  LeastSquaresWorkspace& workspace) {
    std::vector<double> w(a.columns, 0.0);
    const std::vector<Freedom> all_free(a.columns, Freedom::kFree);
    if (!ConstrainedLeastSquares(a, r, workspace).solve(all_free, w, 0, a.columns)) {
        return std::nullopt;
    }
    return w;
}

// Every offset list's minimiser without bounds; empty unless each is solved and lies inside the
// box, up to the rounding that polishing clamps (kBoundTolerance), as polishing from no active
// bound would return it.
template <std::size_t L>
std::optional<std::array<std::vector<double>, L>> free_minimisers_inside(
    const BandedRows& a, std::array<std::span<const double>, L> r, double width,
    LeastSquaresWorkspace& workspace) {
    std::array<std::vector<double>, L> minimisers;
    for (std::size_t k = 0; k < L; ++k) {
        auto w = free_minimiser(a, r[k], workspace);
        if (!w || !clamp_into_box(*w, width)) {
            return std::nullopt;
        }
        minimisers[k] = std::move(*w);
    }
    return minimisers;
}

// The exact minimiser from a guess of the active set, by principal pivoting and then, should it
// stall, the active-set search; empty when both fail. The exact solves use `workspace`.
std::optional<BoxLeastSquaresSolution> polish_from(const Guess& guess, const BandedRows& a,
                                                   std::span<const double> r, double half_width,
                                                   LeastSquaresWorkspace& workspace,
                                                   bool search_on_long_blocks = false) {
    Polisher polisher(a, r, half_width, workspace);
    BoxLeastSquaresSolution solution;
    solution.polish = Polish::kActiveSet;
    auto w = polisher.pivot(guess, kMaxPivotRounds, search_on_long_blocks);
    if (!w) {
        solution.polish = Polish::kActiveSetSearch;
        w = polisher.search(guess, kMaxSearchRounds);
    }
    solution.polish_solves = polisher.solves();
    if (!w) {
        return std::nullopt;
    }
    solution.w = std::move(*w);
    return solution;
}

// Polishes a solved problem, whose offsets are r, into the exact minimiser; when polishing
// fails, the interior-point iterate is the answer.
BoxLeastSquaresSolution polish(const Solved& solved, const BandedRows& a, std::span<const double> r,
                               double half_width, LeastSquaresWorkspace& workspace,
                               bool search_on_long_blocks = false) {
    if (solved.exact) {
        return BoxLeastSquaresSolution{solved.guess.w};
    }
    auto solution = polish_from(solved.guess, a, r, half_width, workspace, search_on_long_blocks);
    if (!solution) {
        solution = BoxLeastSquaresSolution{solved.guess.w};
        solution->polish = Polish::kInteriorPoint;
    }
    solution->iterations = solved.iterations;
    return std::move(*solution);
}

// Runs an interior-point method until each of its problems is declared solved or fails, and
// on as `run_on` says for a better guess. Returns the solved ones. A solved problem runs on at
// once, while the others are still being decided. One that fails the run on keeps the guess it
// had when it was solved: it is solved all the same.
template <typename Method>
std::array<std::optional<Solved>, Method::kProblems> run_to_guesses(Method& method, RunOn run_on) {
    constexpr std::size_t P = Method::kProblems;
    std::array<Guess, P> guesses;
    std::array<std::size_t, P> decided_at{};
    std::array<bool, P> tightening{};
    const auto [solved, ran_on] = method.run_on(
        kDecisionTolerance, kMaxIterations, run_on.gap, kMaxPolishIterations, [&](std::size_t k) {
            decided_at[k] = method.iterations(k);
            if (run_on.gap >= kDecisionTolerance) {
                guesses[k] = method.guess(k, method.predictor_direction());
                return AfterDecision::kStop;
            }
            // A problem that runs on tests this guess for density alone, and then guesses
            // again.
            guesses[k] = method.guess(k);
            if (run_on.dense_share && dense(guesses[k], *run_on.dense_share)) {
                if (run_on.dense_alongside) {
                    return AfterDecision::kAlongside;
                }
                if (Method::kFoldedRows && method.iterations(k) <= kLookAheadIterations) {
                    // See kLookAheadIterations.
                    guesses[k] = method.guess(k, method.predictor_direction());
                }
                return AfterDecision::kStop;
            }
            tightening[k] = true;
            return AfterDecision::kTighten;
        });
    // One direction serves every problem that looks ahead.
    LaneList<typename Method::Value> step;
    if (run_on.guess_ahead &&
        std::any_of(tightening.begin(), tightening.end(), [](bool tight) { return tight; })) {
        step = method.predictor_direction();
    }
    for (std::size_t k = 0; k < P; ++k) {
        if (ran_on[k] && method.iterations(k) > decided_at[k]) {
            guesses[k] = tightening[k] ? method.guess(k, step) : method.guess(k);
        }
    }
    std::array<std::optional<Solved>, P> out;
    for (std::size_t k = 0; k < P; ++k) {
        if (solved[k]) {
            out[k] = Solved{std::move(guesses[k]), method.iterations(k)};
        }
    }
    return out;
}

template <typename V>
std::array<std::optional<Solved>, kLanes<V>> run_interior_point(
    const BandedRows& a, std::array<std::span<const double>, kLanes<V>> r, double width,
    RunOn run_on, LeastSquaresWorkspace& workspace);

// A single problem's window whose estimate leaves the box only on the stretches `outside`
// guesses from the interior-point method run on each stretch and kOutsideMargin columns either
// side, cut out as a problem of its own, and guesses no bound active elsewhere; nothing where
// those problems together are not narrower than half the window. Only the guess's active set is
// read (RunOn::active_set_only), and the whole problem's pivoting corrects a wrong guess. On
// noisy lines at three times the spacing the few values beyond the box lie close together, and
// the windows, most running the method six or seven iterations over all their columns, were
// half the call: at 10^5 and 10^6 points it took 0.74 of its time. Stretches further apart than
// twice the margin are problems of their own: taken as one, the columns between two such
// places (up to half the window) ran the method too, and on the benchmark's noisy line at three
// times the spacing at 10^6 points 8 of its 64 windows ran it over all their columns.
std::optional<Solved> solve_about_outside(const BandedRows& a, std::span<const double> r,
                                          double width, RunOn run_on,
                                          LeastSquaresWorkspace& workspace,
                                          std::span<const Range> outside) {
    std::vector<Range> narrow;
    std::size_t columns = 0;
    for (const auto& [first, last] : outside) {
        const std::size_t begin = first >= kOutsideMargin ? first - kOutsideMargin : 0;
        const std::size_t end = std::min(last + kOutsideMargin, a.columns);
        narrow.emplace_back(begin, end);
        columns += end - begin;
    }
    if (2 * columns > a.columns) {
        return std::nullopt;
    }
    const std::size_t per = a.rows_per_column;
    Guess guess{fresh_list<double>(a.columns), fresh_list<signed char>(a.columns), {}};
    std::size_t iterations = 0;
    // The stretches guess from ahead of where they stop (RunOn::guess_ahead). On the noisy line
    // at three times the spacing at 10^6 points, their iterates guessed two values within 5e-5
    // of the half-width wrong, and pivoting on the whole then solved again the blocks about
    // them, 428,096 values; looking ahead, its first round was the answer, and the call took
    // 0.89 of its time (GPS-like tracks at three and ten times 0.97, the other cases at 0.01
    // to 10 times the spacing 0.95 to 1.01).
    RunOn stretch_run_on = run_on;
    stretch_run_on.guess_ahead = true;
    for (const auto& [begin, end] : narrow) {
        auto solved = run_interior_point<double>(window_rows(a, begin, end),
                                                 {r.subspan(begin * per, (end - begin) * per)},
                                                 width, stretch_run_on, workspace)[0];
        if (!solved) {
            return std::nullopt;
        }
        std::copy(solved->guess.bound.begin(), solved->guess.bound.end(),
                  guess.bound.begin() + static_cast<std::ptrdiff_t>(begin));
        iterations = std::max(iterations, solved->iterations);
    }
    return Solved{std::move(guess), iterations, false};
}

// Runs the interior-point method on the problems of the lanes of V, with offsets r and bounds
// ±width, until each is declared solved or fails, and on as `run_on` says for a better
// guess. Returns the solved ones. A single problem large enough is folded onto both lanes of
// a Pair. The method's memory, by far the largest, is released before polishing begins.
//
// With run_on.free_first, a folded problem first estimates its minimiser without bounds from
// the normal equations (the method's start holds H and ∇F(0)): where that lies inside the box,
// the exact solve (into `workspace`) that polishing would make from an iterate without active
// bounds comes first, and if its values lie inside the box too, they are the minimiser, proven
// by the optimality conditions, with no iteration run. Such problems (deviations of several
// times the spacing) took four to six iterations to reach that same solve; the estimate costs
// about half an iteration's passes where a bound is active.
template <typename V>
std::array<std::optional<Solved>, kLanes<V>> run_interior_point(
    const BandedRows& a, std::array<std::span<const double>, kLanes<V>> r, double width,
    RunOn run_on, LeastSquaresWorkspace& workspace) {
    constexpr std::size_t L = kLanes<V>;
    if constexpr (L == 1) {
        if (a.columns >= kFoldedColumns) {
            const FoldedRows folded = fold_rows(a);
            InteriorPoint<Pair, FoldedRows> method(folded, fold_offsets(folded, r[0]), width);
            const FreeReach reach =
                run_on.free_first ? method.unconstrained_reach() : FreeReach::kFar;
            if (reach == FreeReach::kInside && run_on.active_set_only) {
                // No bound active by the estimate: a wrong guess costs pivoting an exchange,
                // where the exact solve confirming it cost a solve of every such window.
                Guess none{fresh_list<double>(a.columns), fresh_list<signed char>(a.columns), {}};
                return {Solved{std::move(none), 0, false}};
            }
            if (reach == FreeReach::kNear && run_on.active_set_only) {
                if (auto narrow =
                        solve_about_outside(a, r[0], width, run_on, workspace,
                                            method.estimate_outside(2 * kOutsideMargin))) {
                    return {std::move(*narrow)};
                }
            }
            if (reach == FreeReach::kInside) {
                auto w = free_minimiser(a, r[0], workspace);
                if (w && max_abs(*w) <= width) {
                    // No bound active: a window's guess reads that too.
                    Guess free{std::move(*w), fresh_list<signed char>(a.columns), {}};
                    return {Solved{std::move(free), 0, true}};
                }
            }
            if (reach != FreeReach::kFar) {
                method.start_from_estimate();
            }
            return run_to_guesses(method, run_on);
        }
    }
    std::vector<V> offsets = fresh_list<V>(a.rows());
    for (std::size_t q = 0; q < a.rows(); ++q) {
        poll_interrupt_at(q);
        for (std::size_t k = 0; k < L; ++k) {
            set_lane(offsets[q], k, r[k][q]);
        }
    }
    InteriorPoint<V> method(a, std::move(offsets), width);
    return run_to_guesses(method, run_on);
}

// The minimisers without bounds, one per offset list (empty where the solve fails).
template <std::size_t L>
std::array<std::optional<BoxLeastSquaresSolution>, L> unconstrained(
    const BandedRows& a, std::array<std::span<const double>, L> r) {
    std::array<std::optional<BoxLeastSquaresSolution>, L> solutions;
    LeastSquaresWorkspace workspace;
    for (std::size_t k = 0; k < L; ++k) {
        if (auto w = free_minimiser(a, r[k], workspace)) {
            solutions[k] = BoxLeastSquaresSolution{std::move(*w)};
        }
    }
    return solutions;
}

// Whether no value of [first, last) is guessed on a bound.
bool none_active(std::span<const signed char> bound, std::size_t first, std::size_t last) {
    return std::all_of(bound.begin() + static_cast<std::ptrdiff_t>(first),
                       bound.begin() + static_cast<std::ptrdiff_t>(last),
                       [](signed char b) { return b == 0; });
}

// Where a window lies: its columns [begin, end), and the middle [middle, middle_end) whose
// answer it keeps.
struct WindowPlace {
    std::size_t begin, middle, middle_end, end;
};

// The window whose middle starts at `middle`, of a problem of at least kWindowColumns columns
// n; the middles follow one another kWindowColumns - 2·margin apart. x and y side by side keep
// every window at kWindowColumns, so that any two neighbours have the same rows and run as a
// pair (run_window_pair): the first one, with no margin before its middle, takes those columns
// after it, and the last one, which reaches the end, begins earlier. Their middles stay where
// they are: moving them moved every seam, and on the benchmark's noisy walk at ten times the
// spacing at 10^6 points the whole's pivoting after the windows then took 1.4 times as long and
// its peak 9 % more.
template <typename V>
WindowPlace window_at(std::size_t middle, std::size_t n) {
    constexpr std::size_t margin = kWindowMargin<V>;
    const std::size_t begin = middle >= margin ? middle - margin : 0;
    const std::size_t middle_end = std::min(middle + kWindowColumns<V> - 2 * margin, n);
    if constexpr (kLanes<V> == 2) {
        return begin + kWindowColumns<V> >= n
                   ? WindowPlace{n - kWindowColumns<V>, middle, n, n}
                   : WindowPlace{begin, middle, middle_end, begin + kWindowColumns<V>};
    }
    return {begin, middle, middle_end, std::min(middle_end + margin, n)};
}

// Every lane's offsets of the window's rows.
template <std::size_t L>
std::array<std::span<const double>, L> window_offsets(std::array<std::span<const double>, L> r,
                                                      std::size_t per, const WindowPlace& place) {
    std::array<std::span<const double>, L> offsets;
    for (std::size_t k = 0; k < L; ++k) {
        offsets[k] = r[k].subspan(place.begin * per, (place.end - place.begin) * per);
    }
    return offsets;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define WAYFORM_WINDOW_PAIRS 1
// The interior-point method on x and y of two windows with one matrix side by side, one
// problem per lane of a 256-bit register (x and y of `one`, then of `other`). The method's
// passes are bound by the latency of their recurrences, and two more chains beside the first
// two cost little: on noisy walks at ten times the spacing a pair of windows took 1.15 to 1.2
// times one window's time. Each lane's iterates are those of its problem alone. Built for AVX2
// with every call inlined into it (flatten), so that no function built for AVX2 is left for the
// linker to pick for other callers; called only where the processor has AVX2.
[[gnu::target("avx2"), gnu::flatten]] std::array<std::optional<Solved>, 4> run_window_pair(
    const BandedRows& window, std::array<std::span<const double>, 2> one,
    std::array<std::span<const double>, 2> other, double width, RunOn run_on) {
    LaneList<Quad> offsets = fresh_list<Quad, LaneAllocator<Quad>>(window.rows());
    for (std::size_t q = 0; q < window.rows(); ++q) {
        poll_interrupt_at(q);
        offsets[q] = Quad{one[0][q], one[1][q], other[0][q], other[1][q]};
    }
    InteriorPoint<Quad> method(window, std::move(offsets), width);
    return run_to_guesses(method, run_on);
}

// Whether two windows of A have the same rows (of second differences, all windows of one
// length do), so that one matrix serves both.
bool same_rows(const BandedRows& a, const WindowPlace& one, const WindowPlace& other) {
    const std::size_t per = a.rows_per_column;
    const auto first = a.coefficients.begin();
    return one.end - one.begin == other.end - other.begin &&
           std::equal(first + static_cast<std::ptrdiff_t>(one.begin * per),
                      first + static_cast<std::ptrdiff_t>(one.end * per),
                      first + static_cast<std::ptrdiff_t>(other.begin * per));
}
#endif

// A guess of every lane's active set from overlapping windows: each window takes the guess of
// its interior-point run at its middle, away from its ends, where the problem cut off at the
// window differs from the whole, and the whole problem's pivoting then solves every block in
// its first round. Empty for a lane where a window fails. The windows of x and y side by side
// were each polished into their exact answer first, and the whole then solved only the blocks
// that meet a seam; but their free runs are long and cross the seams (GPS-like tracks at ten
// times the spacing: runs of 177,000 values at 10^6 points), so the whole solved most of the
// path again all the same. Without polishing, the 24 cases of the four families at 0.01 to 10
// times the spacing took 0.88 to 1.0 of their time at 10^6 points (one 1.015) and 0.88 to 1.01
// at 10^5, with seeds 1 and 7 alike, and their answers moved by at most 6.3·10⁻¹⁵ of the
// extent, as optimal as before. most_iterations[k] becomes the longest run of lane k in any
// window. A single problem's window whose estimate puts its own minimiser without bounds inside
// the box guesses no bound active without solving for it
// (RunOn::active_set_only): the whole problem's pivoting solves every block again in any case,
// and on paths with few bounds active most windows are such (at 10^6 points GPS-like tracks at
// three times the spacing, 61 of 64), where their exact solves were a quarter of the call.
template <typename V>
std::array<std::optional<Guess>, kLanes<V>> guess_by_windows(
    const BandedRows& a, std::array<std::span<const double>, kLanes<V>> r, double width,
    [[maybe_unused]] bool wide_registers, std::array<std::size_t, kLanes<V>>& most_iterations,
    LeastSquaresWorkspace& workspace) {
    constexpr std::size_t L = kLanes<V>;
    const std::size_t n = a.columns;
    const std::size_t per = a.rows_per_column;
    std::array<std::optional<Guess>, L> guesses;
    for (auto& guess : guesses) {
        guess = Guess{fresh_list<double>(n), fresh_list<signed char>(n), {{0, n}}};
    }
    // Once every lane has failed a window, the rest would be solved for nothing.
    const auto any_guess_left = [&] {
        return std::any_of(guesses.begin(), guesses.end(),
                           [](const auto& guess) { return guess.has_value(); });
    };
    // Each lane's guess takes the window's guess at its middle.
    const auto take = [&](const WindowPlace& place, std::array<std::optional<Solved>, L> solved) {
        for (std::size_t k = 0; k < L; ++k) {
            if (!solved[k] || !guesses[k]) {
                guesses[k].reset();
                continue;
            }
            most_iterations[k] = std::max(most_iterations[k], solved[k]->iterations);
            const Guess& window_guess = solved[k]->guess;
            for (std::size_t j = place.middle; j < place.middle_end; ++j) {
                guesses[k]->w[j] = window_guess.w[j - place.begin];
                guesses[k]->bound[j] = window_guess.bound[j - place.begin];
            }
        }
    };
    // A dense guess is handed over early (kDenseActiveShare).
    const RunOn run_on{.gap = kWindowPolishTolerance<V>,
                       .dense_share = kDenseActiveShare<V>,
                       .free_first = kLanes<V> == 1,
                       .active_set_only = true,
                       .guess_ahead = kLanes<V> == 2};
    for (std::size_t middle = 0; middle < n && any_guess_left();) {
        const WindowPlace place = window_at<V>(middle, n);
        middle = place.middle_end;
        const BandedRows window = window_rows(a, place.begin, place.end);
#if defined(WAYFORM_WINDOW_PAIRS)
        if constexpr (L == 2) {
            const WindowPlace next = window_at<V>(middle, n);
            if (wide_registers && middle < n && same_rows(a, place, next)) {
                auto both = run_window_pair(window, window_offsets<L>(r, per, place),
                                            window_offsets<L>(r, per, next), width, run_on);
                take(place, {std::move(both[0]), std::move(both[1])});
                take(next, {std::move(both[2]), std::move(both[3])});
                middle = next.middle_end;
                continue;
            }
        }
#endif
        take(place, run_interior_point<V>(window, window_offsets<L>(r, per, place), width, run_on,
                                          workspace));
    }
    return guesses;
}

// A single problem whose windows guess no bound active anywhere tries its minimiser without
// bounds, as a problem solved whole does: where its values lie inside the box, they are the
// answer (into `solution`, and the guess is dropped); otherwise its values, those beyond the box
// on their bound, become the guess that pivoting starts from. The guess stays as it is where
// the solve fails. Before, probes of a short window about every 8,192nd column decided whether
// to try it, and on paths with a few values beyond the box they passed, so that the whole
// problem was solved exactly twice (the benchmark's GPS-like tracks at three times the spacing
// and repeated runs at ten times, at 10^6 points); where the windows' estimates say "inside"
// everywhere, the values beyond the box are the rare ones at the estimate's edge.
void try_free_minimiser(const BandedRows& a, std::span<const double> r, double width,
                        std::optional<Guess>& guess,
                        std::optional<BoxLeastSquaresSolution>& solution,
                        LeastSquaresWorkspace& workspace) {
    auto w = free_minimiser(a, r, workspace);
    if (!w) {
        return;
    }
    if (max_abs(*w) <= width) {
        solution = BoxLeastSquaresSolution{std::move(*w)};
        guess.reset();
        return;
    }
    for (std::size_t j = 0; j < w->size(); ++j) {
        const double value = (*w)[j];
        guess->bound[j] = value > width ? 1 : value < -width ? -1 : 0;
    }
    guess->w = std::move(*w);
}

// Solves the lanes' problems, with offsets r and bounds ±width, by pivoting on the whole
// problem from the windows' guess; a lane where a window or pivoting fails stays empty.
template <typename V>
void solve_by_windows(const BandedRows& a, std::array<std::span<const double>, kLanes<V>> r,
                      double width, bool wide_registers,
                      std::array<std::optional<BoxLeastSquaresSolution>, kLanes<V>>& solutions,
                      LeastSquaresWorkspace& workspace) {
    std::array<std::size_t, kLanes<V>> most_iterations{};
    auto guesses = guess_by_windows<V>(a, r, width, wide_registers, most_iterations, workspace);
    if constexpr (kLanes<V> == 1) {
        if (guesses[0] && none_active(guesses[0]->bound, 0, a.columns)) {
            try_free_minimiser(a, r[0], width, guesses[0], solutions[0], workspace);
        }
    }
    for (std::size_t k = 0; k < kLanes<V>; ++k) {
        if (guesses[k]) {
            solutions[k] =
                polish_from(*guesses[k], a, r[k], width, workspace, kSearchOnLongBlocks<V>);
            guesses[k].reset();
        }
        if (solutions[k]) {
            solutions[k]->iterations = most_iterations[k];
        }
    }
}

// Whether A holds the second differences: one row per column, each 1, −2, 1.
bool second_differences(const BandedRows& a) {
    return a.rows_per_column == 1 && a.rows() == a.columns &&
           std::all_of(a.coefficients.begin(), a.coefficients.end(),
                       [](const auto& c) { return c == std::array<double, 3>{1.0, -2.0, 1.0}; });
}

// Whether the minimisers without bounds of ‖r_k + T·w‖, T the second differences (n columns),
// all lie within ±limit, by an estimate: w = −T⁻¹·r_k, whose value k is
// ((n − k)·Σ_{j≤k} (j + 1)·r_j + (k + 1)·Σ_{j>k} (n − j)·r_j)/(n + 1) (T⁻¹'s closed form), from
// running sums in two passes without a division on a chain; the sums cancel to about
// n²·‖r‖·1e-16, far below the box where the answer is in doubt. Offsets beyond 4 times the
// limit put a value beyond it at once (‖T·w‖∞ ≤ 4·‖w‖∞).
bool free_estimates_within(std::array<std::span<const double>, 2> r, double limit) {
    const double largest = std::max(max_abs(r[0]), max_abs(r[1]));
    if (!(largest <= 4.0 * limit)) {
        return false;
    }
    const std::size_t n = r[0].size();
    const double count = static_cast<double>(n);
    // A value within the sums' cancellation beyond the limit, or beyond it by rounding only,
    // may count as inside (free_minimisers_inside).
    const double reach = (1.0 + kBoundTolerance) * limit +
                         count * count * largest * std::numeric_limits<double>::epsilon();
    Pair later{};  // Σ_{j>k} (n − j)·r_j, from the total down
    for (std::size_t j = 0; j < n; ++j) {
        later += (count - static_cast<double>(j)) * Pair{r[0][j], r[1][j]};
    }
    Pair before{};  // Σ_{j≤k} (j + 1)·r_j
    for (std::size_t k = 0; k < n; ++k) {
        poll_interrupt_at(k);
        const double place = static_cast<double>(k);
        const Pair offsets{r[0][k], r[1][k]};
        before += (place + 1.0) * offsets;
        later -= (count - place) * offsets;
        const Pair size = vabs(((count - place) * before + (place + 1.0) * later) / (count + 1.0));
        if (!(size[0] <= reach && size[1] <= reach)) {
            return false;
        }
    }
    return true;
}

// x and y side by side (A the second differences) whose minimisers without bounds lie inside
// the box by an estimate (free_estimates_within) take those minimisers, solved exactly and
// checked to lie inside, with no iteration: noisy lines at one to ten times the spacing, which
// the interior-point method took 12 or more iterations to reach (in every window, on a long
// path), and then the same exact solves. The estimate's two passes cost well under 1 % of a
// call where a bound is active; a wrong "inside" costs the two exact solves, and the answer is
// only taken where they lie inside. (The method's own estimate, as a single problem takes it,
// made the compiler lay the iterations out otherwise, 2-5 % slower where bounds are active;
// inlined here, this made them 1-2 % slower.) Nothing is solved where any lies outside.
template <typename V>
[[gnu::noinline]] void solve_free_first(
    const BandedRows& a, std::array<std::span<const double>, kLanes<V>> r, double width,
    std::array<std::optional<BoxLeastSquaresSolution>, kLanes<V>>& solutions,
    LeastSquaresWorkspace& workspace) {
    constexpr std::size_t L = kLanes<V>;
    if (L != 2 || !second_differences(a) || !free_estimates_within({r[0], r[L - 1]}, width)) {
        return;
    }
    auto free = free_minimisers_inside<L>(a, r, width, workspace);
    if (!free) {
        return;
    }
    for (std::size_t k = 0; k < L; ++k) {
        solutions[k] = BoxLeastSquaresSolution{std::move((*free)[k])};  // not a copy
    }
}

// Solves the lanes' problems that have no solution yet by the interior-point method on the
// whole problem, which decides whether each is solved, and polishes those that are.
template <typename V>
void solve_whole(const BandedRows& a, std::array<std::span<const double>, kLanes<V>> r,
                 double width,
                 std::array<std::optional<BoxLeastSquaresSolution>, kLanes<V>>& solutions,
                 LeastSquaresWorkspace& workspace) {
    // Memory that the windows' solves left is given back before the method's, far larger.
    workspace = {};
    const bool early_guess = kLanes<V> == 1 && a.columns <= kEarlyGuessColumns;
    const RunOn run_on = kLanes<V> == 2
                             ? RunOn{.gap = kSideBySideGap,
                                     .dense_share = kWholeDenseActiveShare,
                                     .dense_alongside = true,
                                     .guess_ahead = true}
                             : RunOn{.gap = early_guess ? kDecisionTolerance : kPolishTolerance,
                                     .free_first = early_guess};
    auto solved = run_interior_point<V>(a, r, width, run_on, workspace);
    for (std::size_t k = 0; k < kLanes<V>; ++k) {
        if (solved[k] && !solutions[k]) {
            solutions[k] = polish(*solved[k], a, r[k], width, workspace, kSearchOnLongBlocks<V>);
            solved[k].reset();
        }
    }
}

// The unit the problems are solved in. The start, the stopping test and the step rule of the
// interior-point method have absolute parts (the 1 in max(1, …), the 1 − μ of the fraction to the
// boundary), so the problem is solved in units of the half-width: the same decisions then come
// out at every scale of the path. Only where the offsets would then be too large to square is
// the unit theirs instead (the bounds are then all but certainly active wherever the gradient
// is not zero, and polishing settles the rest). A power of two scales every value exactly, so
// the minimiser is the same to the bit.
template <std::size_t L>
double solve_unit(std::array<std::span<const double>, L> r, double half_width) {
    double largest_offset = 0.0;
    for (const auto offsets : r) {
        largest_offset = std::max(largest_offset, max_abs(offsets));
    }
    const double unit = std::ldexp(1.0, std::ilogb(half_width));
    if (!(largest_offset > 0.0)) {
        return unit;
    }
    return std::max(unit, std::ldexp(1.0, std::ilogb(largest_offset) - kLargestOffsetExponent));
}

// Solves the problems of the lanes of V, one problem per offset list, all with matrix A. The
// offsets are scaled to the solve's unit in place: every stage reads them so, and a scaled copy
// beside them would stay alive through the whole solve. With wide_registers, the windows of
// x and y side by side may run two at a time (run_window_pair).
template <typename V>
std::array<std::optional<BoxLeastSquaresSolution>, kLanes<V>> solve_lanes(
    const BandedRows& a, std::array<std::vector<double>, kLanes<V>> offsets, double half_width,
    bool wide_registers = false) {
    constexpr std::size_t L = kLanes<V>;
    std::array<std::span<const double>, L> r;
    std::copy(offsets.begin(), offsets.end(), r.begin());
    if (half_width > kLargestHalfWidth) {
        // Out there the interior-point method would overflow (its slacks times multipliers
        // grow like the half-width squared), and the bounds are inactive unless the minimiser
        // without them reaches them.
        auto free = unconstrained(a, r);
        const bool inside = std::all_of(free.begin(), free.end(), [&](const auto& solution) {
            return solution && max_abs(solution->w) <= half_width;
        });
        if (inside || std::isinf(half_width)) {
            return free;
        }
    }
    const double unit = solve_unit(r, half_width);
    const double width = half_width / unit;
    // The reciprocal of a power of two is exact, and a product costs less than a division;
    // only a unit below 2^-1023 has no finite reciprocal.
    const double inverse = 1.0 / unit;
    const bool reciprocal = std::isfinite(inverse);
    for (auto& list : offsets) {
        for (std::size_t q = 0; q < list.size(); ++q) {
            poll_interrupt_at(q);
            list[q] = reciprocal ? list[q] * inverse : list[q] / unit;
        }
    }
    std::array<std::optional<BoxLeastSquaresSolution>, L> solutions;
    LeastSquaresWorkspace workspace;  // for every exact solve of the call
    // x and y side by side ask their estimate first, at every length (solve_free_first).
    solve_free_first<V>(a, r, width, solutions, workspace);
    const auto unsolved = [&] {
        return std::any_of(solutions.begin(), solutions.end(), [](const auto& s) { return !s; });
    };
    if (unsolved() && a.columns > 2 * kWindowColumns<Pair>) {
        solve_by_windows<V>(a, r, width, wide_registers, solutions, workspace);
    }
    if (unsolved()) {
        solve_whole<V>(a, r, width, solutions, workspace);
    }
    for (auto& solution : solutions) {
        if (solution) {
            for (double& w : solution->w) {
                w *= unit;
            }
        }
    }
    return solutions;
}

}  // namespace
}  // namespace box_qp

std::optional<BoxLeastSquaresSolution> solve_box_least_squares(const BandedRows& a,
                                                               std::vector<double> r,
                                                               double half_width) {
    return std::move(box_qp::solve_lanes<double>(a, {std::move(r)}, half_width)[0]);
}

std::array<std::optional<BoxLeastSquaresSolution>, 2> solve_box_least_squares(
    const BandedRows& a, std::array<std::vector<double>, 2> r, double half_width,
    bool wide_registers) {
    return box_qp::solve_lanes<box_qp::Pair>(a, std::move(r), half_width, wide_registers);
}

}  // namespace wayform
