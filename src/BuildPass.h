#ifndef TAVLIN_BUILDPASS_H
#define TAVLIN_BUILDPASS_H

class RDistMatrix;
class RunMonitor;
class ThreadPool;

// The totals of one selection step of BUILD on a view read from storage
// directly (objects 0 ... n-1), from one pass that reads each distance of the
// condensed layout once. Candidate c's total is the sum over the objects
// j = 0, 1, ..., n-1, in that order, of its term: d(c, j) (0 for j = c) in the
// first step, later the smaller of j's current nearest distance and d(c, j)
// (d(c, j) when either is NaN or they are equal), times j's weight when there
// are weights. Every total is that of this plain loop bit for bit, on the
// calling thread or on a pool's threads.
class BuildPass {
public:
    // `nearest` (unused in the first step) and `weights` (null: none) hold one
    // value per object; neither is copied.
    BuildPass(const RDistMatrix& view, bool first, const double* nearest, const double* weights);

    // Writes every candidate's total into totals[0 ... n-1] on the calling
    // thread, polling `monitor` (null: none) every few rows.
    void run(double* totals, RunMonitor* monitor) const;
    // The same on the threads of `pool`, in strips of STRIP_ROWS rows.
    void run(double* totals, ThreadPool& pool) const;

    // The rows of one strip of the parallel pass, and the objects of one piece
    // of a strip: the unit in which a strip reports how far it has come. With
    // pieces as wide as a strip is high, the first piece after a strip's
    // triangle ends where the next strip's rows end: all that strip waits for
    // before it starts. The strips start one after the other, each after such
    // a triangle and piece of the one before it (and after a wake-up, when its
    // thread came too early), so narrower pieces start them sooner; wider ones
    // cost fewer reports.
    static constexpr int STRIP_ROWS = 128;
    static constexpr int PIECE = STRIP_ROWS;

private:
    // Rows rowFirst ... rowEnd-1 against the objects colFirst ... colEnd-1.
    void tile(int rowFirst, int rowEnd, int colFirst, int colEnd, double* totals) const;

    const RDistMatrix& view_;
    const bool first_;
    const double* const nearest_;
    const double* const weights_;
};

#endif
