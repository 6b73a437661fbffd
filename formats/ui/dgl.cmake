# The framework's UI toolkit as one static library, zd_dgl, from the copy in ${ZD_DPF_PATCHED}: DGL's
# widgets and windows (pugl) with NanoVG over OpenGL. On Linux it draws through GLX in X11 windows (with
# the XSync extension for smooth resizing), on Windows through WGL in Win32 windows. Third-party code,
# compiled without our warnings.
set(dgl ${ZD_DPF_PATCHED}/dgl)
add_library(zd_dgl STATIC
    ${dgl}/src/Application.cpp ${dgl}/src/ApplicationPrivateData.cpp ${dgl}/src/Color.cpp
    ${dgl}/src/EventHandlers.cpp ${dgl}/src/Geometry.cpp ${dgl}/src/ImageBase.cpp
    ${dgl}/src/ImageBaseWidgets.cpp ${dgl}/src/Layout.cpp ${dgl}/src/Resources.cpp ${dgl}/src/SubWidget.cpp
    ${dgl}/src/SubWidgetPrivateData.cpp ${dgl}/src/TopLevelWidget.cpp
    ${dgl}/src/TopLevelWidgetPrivateData.cpp ${dgl}/src/Widget.cpp ${dgl}/src/WidgetPrivateData.cpp
    ${dgl}/src/Window.cpp ${dgl}/src/WindowPrivateData.cpp ${dgl}/src/OpenGL.cpp ${dgl}/src/NanoVG.cpp
    ${dgl}/src/pugl.cpp)
target_compile_features(zd_dgl PRIVATE cxx_std_17)
target_compile_options(zd_dgl PRIVATE -w -O2 -fPIC -ffp-contract=off -fvisibility=hidden
    -fvisibility-inlines-hidden)
target_include_directories(zd_dgl SYSTEM PRIVATE ${dgl} ${dgl}/src ${dgl}/src/pugl-upstream/include)
target_include_directories(zd_dgl SYSTEM PUBLIC ${dgl})
# What the framework's UI sources must agree on with the library.
target_compile_definitions(zd_dgl PUBLIC DGL_OPENGL HAVE_OPENGL HAVE_DGL
    PRIVATE NDEBUG DONT_SET_USING_DGL_NAMESPACE DISTRHO_NO_DIAGNOSTICS)
if(WIN32)
    target_link_libraries(zd_dgl PUBLIC opengl32 gdi32 comdlg32)
else()
    # libGL.so.1, which every Linux OpenGL stack provides, rather than the newer split libraries.
    set(OpenGL_GL_PREFERENCE LEGACY)
    find_package(OpenGL REQUIRED)
    find_package(X11 REQUIRED)
    if(NOT X11_Xext_FOUND)
        message(FATAL_ERROR "the X11 extension library (libxext-dev) is missing: run scripts/install-deps.sh")
    endif()
    target_compile_definitions(zd_dgl PUBLIC HAVE_X11 HAVE_XEXT HAVE_XSYNC)
    target_link_libraries(zd_dgl PUBLIC OpenGL::GL ${X11_X11_LIB} ${X11_Xext_LIB}
                          ${CMAKE_DL_LIBS})
endif()
