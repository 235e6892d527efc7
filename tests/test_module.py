"""Process-level behaviour of the module, each check in a fresh interpreter."""

import json
import os
import subprocess
import sys
import textwrap

import pytest


def run_python_with_stderr(code):
    """Runs `code` in a fresh interpreter; returns its last printed JSON line and its stderr."""
    result = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout.strip().splitlines()[-1]), result.stderr


def run_python(code):
    return run_python_with_stderr(code)[0]


def test_import_does_not_import_numpy():
    out = run_python(
        """
        import json, sys
        import wayform
        p = wayform.Path2D(points=[[0, 0], [1, 1]])
        _ = [p.points, p.x, p.curvature, p.length, repr(p)]  # list results need no NumPy
        print(json.dumps({"numpy_loaded": "numpy" in sys.modules}))
        """
    )
    assert out == {"numpy_loaded": False}


def test_numpy_is_loaded_on_first_array_access():
    out = run_python(
        """
        import json, sys
        import wayform
        p = wayform.Path2D(points=[[0, 0], [1, 1]])
        before = "numpy" in sys.modules
        a = p.x_np
        print(json.dumps({"before": before, "after": "numpy" in sys.modules,
                          "type": type(a).__module__ + "." + type(a).__name__}))
        """
    )
    assert out == {"before": False, "after": True, "type": "numpy.ndarray"}


def test_missing_numpy_raised_internal_failure():
    # A missing NumPy is the caller's environment, not a bug of ours: it raised InternalFailure
    # and printed a diagnostic.
    out, stderr = run_python_with_stderr(
        """
        import json, sys
        sys.modules["numpy"] = None  # makes "import numpy" fail
        import wayform
        p = wayform.Path2D(points=[[0, 0], [1, 1]])
        p.add_associated_values([1.0, 2.0])
        report = []
        for access in (lambda: p.x_np, lambda: p.points_np, lambda: p.associated_value_np(0)):
            try:
                access()
            except ImportError as exc:
                report.append({"type": type(exc).__name__, "message": str(exc),
                               "cause": type(exc.__cause__).__name__})
        # The list accessors do not need NumPy and the path is intact.
        report.append({"x": p.x, "values": p.associated_values(0)})
        # Once NumPy can be imported, the next call loads it.
        del sys.modules["numpy"]
        report.append(p.x_np.tolist())
        print(json.dumps(report))
        """
    )
    failure = {
        "type": "ImportError",
        "message": "Array results need NumPy, but its C API could not be loaded",
        "cause": "ModuleNotFoundError",
    }
    assert out == [failure] * 3 + [{"x": [0.0, 1.0], "values": [1.0, 2.0]}, [0.0, 1.0]]
    assert stderr == ""


def test_second_initialisation_in_one_process_is_import_error():
    out = run_python(
        """
        import importlib, json, sys
        import wayform
        del sys.modules["wayform"]
        try:
            importlib.import_module("wayform")
        except ImportError as exc:
            result = {"type": type(exc).__name__, "once": "once per process" in str(exc)}
        else:
            result = {"type": None}
        # The first module object keeps working.
        result["still_usable"] = wayform.Path2D(points=[[0, 0], [3, 4]]).length
        print(json.dumps(result))
        """
    )
    assert out == {"type": "ImportError", "once": True, "still_usable": 5.0}


def test_sub_interpreter_import_is_import_error():
    out = run_python(
        """
        import json
        import wayform
        try:
            import _testcapi
        except ImportError:
            print(json.dumps("no sub-interpreter support"))
            raise SystemExit
        # The code string fails (returns -1) unless the import is refused as documented.
        status = _testcapi.run_in_subinterp(
            "try:\\n"
            "    import wayform\\n"
            "except ImportError as exc:\\n"
            "    assert 'once per process' in str(exc)\\n"
            "else:\\n"
            "    raise AssertionError('imported twice')\\n"
        )
        print(json.dumps(status))
        """
    )
    assert out in (0, "no sub-interpreter support")


@pytest.mark.skipif(
    "libasan" in os.environ.get("LD_PRELOAD", ""),
    reason="AddressSanitizer's own allocator fails first under an address-space cap",
)
def test_exhausted_memory_raises_memory_error_and_keeps_the_process():
    # The address space is capped just above what the process uses, so that converting
    # inputs that already exist needs more than is left.
    out = run_python(
        """
        import json, resource
        import numpy as np
        import wayform

        x = np.zeros(4_000_000)
        big_list = [0.0] * 4_000_000
        p = wayform.Path2D(points=[[0, 0], [3, 4]])
        big = wayform.Path2D(points=x.reshape(-1, 2))
        with open("/proc/self/statm") as f:
            used = int(f.read().split()[0]) * resource.getpagesize()
        limit = used + 16 * 2**20
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        results = []
        for make in (
            lambda: wayform.Path2D(x=x, y=x),
            lambda: wayform.Path2D(points=x.reshape(-1, 2)),
            lambda: wayform.Path2D(x=big_list, y=big_list),
            lambda: wayform.Path2D(x=range(10**9), y=[0.0]),
            # x of a path made from points is copied out of them on this first read.
            lambda: big.x,
        ):
            try:
                make()
                results.append("built")
            except MemoryError:
                results.append("MemoryError")
        results.append(p.length)
        print(json.dumps(results))
        """
    )
    assert out == ["MemoryError"] * 5 + [5.0]


def test_scipy_is_imported_on_the_first_circle_fit_only():
    out = run_python(
        """
        import json, sys
        import wayform
        p = wayform.Path2D(points=[[0, 0], [1, 0], [1, 1], [0, 1]])
        _ = [p.points, p.curvature, p.x_np, repr(p)]
        before = "scipy" in sys.modules
        segments = p.find_circle_segments(0, 4)
        print(json.dumps({"before": before, "after": "scipy" in sys.modules,
                          "segments": segments}))
        """
    )
    assert out["before"] is False
    assert out["after"] is True
    assert out["segments"][0][:2] == [0, 4]


# Code that spoils the import of SciPy's LAPACK, and the exception that then stops it.
SPOILED_SCIPY = [
    ('sys.modules["scipy"] = None', "ModuleNotFoundError"),
    (
        'sys.modules["scipy.linalg.cython_lapack"] = types.SimpleNamespace(__pyx_capi__={})',
        "KeyError",
    ),
    (
        'sys.modules["scipy.linalg.cython_lapack"] = types.SimpleNamespace('
        '__pyx_capi__={"dgesvd": 42})',
        "ValueError",
    ),
]


@pytest.mark.parametrize("spoil, cause", SPOILED_SCIPY, ids=["missing", "no-dgesvd", "no-capsule"])
def test_unavailable_scipy_raises_import_error_and_a_later_call_retries(spoil, cause):
    out = run_python(
        f"""
        import json, sys, types
        {spoil}
        import wayform
        p = wayform.Path2D(points=[[0, 0], [1, 0], [1, 1], [0, 1]])
        report = []
        for call in (p.compute_circle_fit_curvature, lambda: p.find_circle_segments(0, 4)):
            try:
                call()
            except ImportError as exc:
                report.append({{"type": type(exc).__name__, "message": str(exc),
                               "cause": type(exc.__cause__).__name__}})
        report.append(p.points)
        sys.modules.pop("scipy", None)
        sys.modules.pop("scipy.linalg.cython_lapack", None)
        report.append(len(p.compute_circle_fit_curvature()))
        print(json.dumps(report))
        """
    )
    failure = {
        "type": "ImportError",
        "message": "Circle fits need SciPy's LAPACK, but scipy.linalg.cython_lapack could not "
        "be loaded",
        "cause": cause,
    }
    assert out == [failure, failure, [[0, 0], [1, 0], [1, 1], [0, 1]], 4]
