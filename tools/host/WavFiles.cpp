/*
 * Loads a two-channel audio file into memory and saves a float buffer as a WAV file. Both
 * directions resolve the path against the current working directory, check each step in turn and
 * report failure by throwing HostError with the path in the message. They share no state, so
 * either can be called without the other.
 */
#include "WavFiles.h"

#include "CommandLine.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <limits>

namespace host
{

StereoAudio readStereoFile (const std::string& path)
{
    // An absolute path replaces the working directory here; only a relative one is appended to it.
    const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (path));

    if (! file.existsAsFile())
        throw HostError ("input file '" + path + "' does not exist or is not a file");

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    // Null means that none of the registered formats recognised the content.
    if (reader == nullptr)
        throw HostError ("'" + path + "' is not an audio file this host can read");

    if (reader->numChannels != 2)
        throw HostError ("'" + path + "' has " + std::to_string (reader->numChannels) + " channels; the host needs stereo");

    // The reader counts in 64 bits but the buffer is sized with an int, so this check must come
    // before the cast below. At 48000 Hz the limit is about 12.4 hours. A length of 0 passes and
    // gives an empty buffer.
    if (reader->lengthInSamples < 0 || reader->lengthInSamples > std::numeric_limits<int>::max())
        throw HostError ("'" + path + "' is too long");

    StereoAudio audio;
    audio.sampleRate = reader->sampleRate;
    audio.buffer.setSize (2, (int) reader->lengthInSamples);
    audio.buffer.clear();

    if (! reader->read (&audio.buffer, 0, audio.buffer.getNumSamples(), 0, true, true))
        throw HostError ("could not read the samples of '" + path + "'");

    return audio;
}

void writeFloatWav (const std::string& path, const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (path));

    if (! file.getParentDirectory().isDirectory())
        throw HostError ("the folder of output file '" + path + "' does not exist");

    // Replace, not append: FileOutputStream writes at the end of an existing file.
    if (file.exists() && ! file.deleteFile())
        throw HostError ("cannot replace '" + path + "'");

    auto stream = std::make_unique<juce::FileOutputStream> (file);

    if (! stream->openedOk())
        throw HostError ("cannot write '" + path + "'");

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate,
                                                                         (unsigned int) buffer.getNumChannels(),
                                                                         32, {}, 0));

    if (writer == nullptr)
        throw HostError ("cannot create a WAV writer for '" + path + "'");

    // Release only after the null check: when no writer is created, the stream is still ours and
    // the unique_ptr must free it. Releasing later would delete it twice.
    stream.release(); // now owned by the writer

    if (! writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()))
        throw HostError ("could not write the samples of '" + path + "'");

    writer.reset(); // the header's sizes are written on close

    if (! file.existsAsFile())
        throw HostError ("'" + path + "' was not written");
}

} // namespace host
