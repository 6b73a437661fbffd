// numpy arrays in and out: the dtypes and shapes the module takes, copied so that the caller's memory is
// never written.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "binding.h"

namespace zdpy {

// Checks run from dtype to shape to channel count to bits, and the copy comes after them, so a
// refused argument raises before any samples are duplicated. Only the 24-bit test waits for the
// copy, because it needs native, contiguous int32 data. The caller may overwrite the returned
// array freely.
Audio takeAudio(py::handle object, py::handle bitsArgument, std::optional<int> expectChannels) {
    if (!py::isinstance<py::array>(object))
        raise(PyExc_TypeError, "audio: expected a numpy array, not " + typeName(object));
    py::array a = py::reinterpret_borrow<py::array>(object);
    const py::dtype dt = a.dtype();
    const char kind = dt.kind();
    // Kind and item size say nothing of byte order: big-endian int16 passes here and is made
    // native by the conversion below. Unsigned and 16-bit float arrays match no branch and are
    // refused.
    const auto size = dt.itemsize();
    Audio r{};
    if (kind == 'i' && size == 2)
        r.type = SampleType::Int16;
    else if (kind == 'i' && size == 4)
        r.type = SampleType::Int32;
    else if (kind == 'f' && size == 4)
        r.type = SampleType::Float32;
    else if (kind == 'f' && size == 8)
        r.type = SampleType::Float64;
    else
        raise(PyExc_TypeError,
              "audio: dtype " + std::string(py::str(static_cast<py::handle>(dt))) +
                  " is not supported (int16, int32, float32 or float64, as soundfile reads)");

    if (a.ndim() == 1) {
        r.frames = a.shape(0);
        r.channels = 1;
    } else if (a.ndim() == 2) {
        r.frames = a.shape(0);
        // Capped before narrowing to int, so a huge second dimension cannot overflow. The test
        // below reads the uncapped shape, so only 1 or 2 gets through.
        r.channels = static_cast<int>(std::min<py::ssize_t>(a.shape(1), 1000000));
        if (a.shape(1) > 2 || a.shape(1) < 1) {
            const std::string shape =
                "(" + std::to_string(a.shape(0)) + ", " + std::to_string(a.shape(1)) + ")";
            // (2, 48000) gets the hint to transpose, (48000, 6) the plain refusal. (2, 2) passes
            // as two stereo frames.
            if (a.shape(0) <= 2 && a.shape(1) > 2)
                raise(PyExc_TypeError,
                      "audio: shape " + shape +
                          " reads as channels by frames; arrays are (frames, channels) as soundfile "
                          "gives them: pass audio.T");
            raise(PyExc_TypeError, "audio: shape " + shape + ": only mono and stereo are supported");
        }
    } else {
        raise(PyExc_TypeError,
              "audio: " + std::to_string(a.ndim()) + " dimensions; expected (frames,) or (frames, channels)");
    }
    if (expectChannels && r.channels != *expectChannels)
        raise(PyExc_TypeError, "block: " + std::to_string(r.channels) + " channel" +
                                   (r.channels == 1 ? "" : "s") + ", but this DeEsser was made for " +
                                   std::to_string(*expectChannels));

    r.bits = r.type == SampleType::Int16 ? 16 : 32;
    if (!bitsArgument.is_none()) {
        if (r.type != SampleType::Int32)
            raise(PyExc_ValueError, "bits: applies to int32 samples only (24- or 32-bit PCM)");
        // bool also supports the index protocol, so it is excluded by name. Integer scalars of
        // numpy pass, while 24.0 is refused.
        if (!PyIndex_Check(bitsArgument.ptr()) || PyBool_Check(bitsArgument.ptr()))
            raise(PyExc_TypeError, "bits: expected 24 or 32, not " + typeName(bitsArgument));
        PyObject* index = PyNumber_Index(bitsArgument.ptr());
        if (index == nullptr) throw py::error_already_set();
        // PyNumber_Index returns a new reference; stealing it here releases it even if the cast
        // throws.
        const long b = py::cast<long>(py::reinterpret_steal<py::object>(index));
        if (b != 24 && b != 32)
            raise(PyExc_ValueError, "bits: " + std::to_string(b) + " is neither 24 nor 32");
        r.bits = static_cast<int>(b);
    }

    // A native, C-ordered copy with the input's shape. numpy converts what is not laid out so (and may
    // return the input itself, or a view of it, when it is): the caller's memory is never written.
    py::array laid = py::module_::import("numpy").attr("ascontiguousarray")(
        a, py::arg("dtype") = dt.attr("newbyteorder")("="));
    if (laid.data() == a.data()) {
        // A shape without strides gives C order, the layout of the converted array, so one flat
        // copy is enough.
        std::vector<py::ssize_t> shape(a.shape(), a.shape() + a.ndim());
        r.out = py::array(laid.dtype(), shape);
        std::memcpy(r.out.mutable_data(), laid.data(), static_cast<size_t>(laid.nbytes()));
    } else {
        r.out = laid;
    }
    if (r.bits == 24) {
        const int32_t* s = static_cast<const int32_t*>(r.out.data());
        const size_t n = static_cast<size_t>(r.frames) * r.channels;
        bool ok = true;
        {
            // The loop reads raw memory only. The error is raised after this scope, since setting
            // it needs the GIL.
            py::gil_scoped_release release;
            // 0x00012300 passes, 0x00012345 stops the loop; an empty array passes.
            for (size_t i = 0; i < n && ok; ++i)
                ok = (s[i] & 0xFF) == 0;
        }
        if (!ok)
            raise(PyExc_ValueError,
                  "bits: 24-bit PCM as soundfile reads it into int32 has its low 8 bits zero "
                  "(left-justified); these samples are not");
    }
    return r;
}

} // namespace zdpy
