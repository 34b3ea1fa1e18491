#include "HostSimulation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

// The editor's whole picture and the saved record in a set of fixed states, compared with
// pictures and records kept in tests/reference. They are reached only through what a host and
// a hand can do (blocks, restored records, pointer events), so that any change to the code
// behind them that moves a pixel or a byte fails here.
//
// To renew the references after an intended change: KALMIRON_WRITE_REFERENCES=1.

namespace kalmiron::test
{

namespace
{
    const juce::File referenceDir { KALMIRON_REFERENCE_DIR };

    bool writingReferences()
    {
        return juce::SystemStats::getEnvironmentVariable ("KALMIRON_WRITE_REFERENCES", {}) == "1";
    }

    void putInt (juce::MemoryBlock& record, int offset, int32_t value)
    {
        for (int i = 0; i < 4; ++i)
            static_cast<uint8_t*> (record.getData())[offset + i] = (uint8_t) ((uint32_t) value >> (8 * i));
    }

    void putFloat (juce::MemoryBlock& record, int offset, float value)
    {
        int32_t bits;
        std::memcpy (&bits, &value, 4);
        putInt (record, offset, bits);
    }

    /** Pixels that differ between two pictures of one size. */
    int differingPixels (const juce::Image& a, const juce::Image& b)
    {
        int count = 0;

        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                count += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;

        return count;
    }

    /** Four inputs with distinct shapes, so that every trace and layer has a picture of its own. */
    float inputSignal (int input, int side, int64_t n)
    {
        const auto t = (double) n;

        switch (input)
        {
            case 0:  return (float) ((n % 24000) < 2400 ? std::exp (-(double) (n % 24000) / 600.0) * (side == 0 ? 0.9 : 0.7) : 0.0);
            case 1:  return (float) (0.45 * std::sin (t * 2.0 * 3.14159265358979 * 55.0 / 48000.0) * (side == 0 ? 1.0 : -0.5));
            case 2:  return (float) (((n / 6000) % 2 == 0 ? 0.3 : -0.2) + (side == 0 ? 0.05 : -0.05));
            default: return (float) (0.2 * std::sin (t * 0.013) * std::sin (t * 0.00021));
        }
    }
}

class ReferencePictures : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Two bars of a four-input session at 120 BPM, 48 kHz, in blocks of 512.
        juce::AudioBuffer<float> buffer (8, 512);
        int64_t frame = 0;

        for (int block = 0; block < 375; ++block)
        {
            host.playHead.ppq = (double) frame / 24000.0;

            for (int channel = 0; channel < 8; ++channel)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (channel, i, inputSignal (channel / 2, channel % 2, frame + i));

            host.process (buffer);
            frame += 512;
        }
    }

    juce::MemoryBlock savedRecord()
    {
        juce::MemoryBlock record;
        host.processor->getStateInformation (record);
        return record;
    }

    void restore (const juce::MemoryBlock& record)
    {
        host.processor->setStateInformation (record.getData(), (int) record.getSize());
    }

    void openEditor()
    {
        editor.reset (host.processor->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        // The scope view: the editor's largest child (the others are its resize corner and the
        // status bar's controls).
        for (auto* child : editor->getChildren())
            if (view == nullptr || child->getWidth() * child->getHeight() > view->getWidth() * view->getHeight())
                view = child;

        ASSERT_NE (view, nullptr);
    }

    void closeEditor()
    {
        if (editor != nullptr)
            host.processor->editorBeingDeleted (editor.get());

        editor.reset();
        view = nullptr;
    }

    void TearDown() override { closeEditor(); }

    juce::MouseEvent eventAt (juce::Point<float> p, int mods, int clicks = 1)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, juce::ModifierKeys (mods),
                                 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, view, view, now, p, now, clicks, false);
    }

    void hover (juce::Point<float> p)
    {
        juce::Desktop::setMousePosition (view->localPointToGlobal (p.toInt()));
        view->mouseEnter (eventAt (p, 0));
        view->mouseMove (eventAt (p, 0));
    }

    void click (juce::Point<float> p, int mods = juce::ModifierKeys::leftButtonModifier)
    {
        hover (p);
        const auto e = eventAt (p, mods);
        view->mouseDown (e);
        editor->mouseDown (e);
        view->mouseUp (e);
        editor->mouseUp (e);
    }

    void wheel (juce::Point<float> p, float deltaY)
    {
        juce::Desktop::setMousePosition (view->localPointToGlobal (p.toInt()));
        juce::MouseWheelDetails details {};
        details.deltaY = deltaY;
        view->mouseWheelMove (eventAt (p, 0), details);
    }

    /** The centre of strip button `index` at the view's present width. */
    juce::Point<float> buttonCentre (int index) const
    {
        const auto w = (float) view->getWidth();
        const auto step = w / 17.0f;
        const auto stripTop = (float) view->getHeight() - 20.0f - 20.0f;
        return { (float) index * step + step * 0.5f, stripTop + 10.0f };
    }

    /** The window's picture, the view renewed first. */
    juce::Image picture()
    {
        dynamic_cast<juce::Timer&> (*editor).timerCallback();
        view->repaint();
        return editor->createComponentSnapshot (editor->getLocalBounds());
    }

    void expectPicture (const juce::Image& shot, const juce::String& name)
    {
        const auto file = referenceDir.getChildFile (name + ".png");

        if (writingReferences())
        {
            file.deleteFile();
            juce::FileOutputStream out (file);
            juce::PNGImageFormat().writeImageToStream (shot, out);
            return;
        }

        const auto reference = juce::ImageFileFormat::loadFrom (file);
        ASSERT_TRUE (reference.isValid()) << "no reference " << file.getFullPathName();
        ASSERT_EQ (reference.getBounds(), shot.getBounds()) << name;

        const auto different = differingPixels (reference.convertedToFormat (juce::Image::ARGB),
                                                shot.convertedToFormat (juce::Image::ARGB));

        if (different != 0)
        {
            const auto failed = juce::File (KALMIRON_ARTEFACT_DIR).getChildFile ("reference_mismatch_" + name + ".png");
            juce::File (KALMIRON_ARTEFACT_DIR).createDirectory();
            failed.deleteFile();
            juce::FileOutputStream out (failed);
            juce::PNGImageFormat().writeImageToStream (shot, out);
            ADD_FAILURE() << name << ": " << different << " pixels differ from the reference; see " << failed.getFullPathName();
        }
    }

    void expectRecord (const juce::MemoryBlock& record, const juce::String& name)
    {
        const auto file = referenceDir.getChildFile (name + ".bin");

        if (writingReferences())
        {
            file.replaceWithData (record.getData(), record.getSize());
            return;
        }

        juce::MemoryBlock reference;
        ASSERT_TRUE (file.loadFileAsData (reference)) << "no reference " << file.getFullPathName();
        EXPECT_TRUE (reference == record) << name << ": the saved record differs from the reference";
    }

    HostedProcessor host;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::Component* view = nullptr;
};

TEST_F (ReferencePictures, DefaultStateAfterASession)
{
    expectRecord (savedRecord(), "record_default");
    openEditor();
    expectPicture (picture(), "default_960x240");
}

TEST_F (ReferencePictures, RestoredLayersAtFullSize)
{
    // Layers, stroke only, left channel, cursor on, a scale of 1.5 and input 3 switched off,
    // at the largest size.
    auto record = savedRecord();
    putInt (record, 68, 1920);
    putInt (record, 72, 480);
    putInt (record, 152, 1);
    putInt (record, 164, 0);
    putFloat (record, 144, 1.5f);
    record[149] = 1;
    putInt (record, 184, 1);
    restore (record);

    openEditor();
    expectPicture (picture(), "layers_1920x480");
    expectRecord (savedRecord(), "record_layers");
}

TEST_F (ReferencePictures, GesturesOnTheView)
{
    openEditor();

    // Input 2 alone, filled, zoomed twice about a quarter of the width, the values read out
    // under the pointer.
    click (buttonCentre (8));
    wheel ({ 238.0f, 90.0f }, 0.5f);
    wheel ({ 238.0f, 90.0f }, 0.5f);
    hover ({ 300.0f, 80.0f });
    expectPicture (picture(), "single_zoomed_readout");

    // Right on input 1 switches it off; layers then leave it out.
    click (buttonCentre (7), juce::ModifierKeys::rightButtonModifier);
    click (buttonCentre (5));
    click (buttonCentre (12));
    hover ({ 600.0f, 150.0f });
    expectPicture (picture(), "layers_right_channel");

    // The skin editor over the right half.
    click (buttonCentre (16));
    expectPicture (picture(), "skin_editor_open");

    closeEditor();
    expectRecord (savedRecord(), "record_after_gestures");
}

} // namespace kalmiron::test
