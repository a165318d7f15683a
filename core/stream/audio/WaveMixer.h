// The wave mixer: on its own periodic thread it pulls one block from each
// input once per tick and pushes the result to one sink, turning bursty
// capture into an even flow of blocks at the audio rate.
#pragma once

#include "TimedTask.h"
#include "VoIPFramework.h"

class CWaveMixer {
 public:
  // An input of the mixer.
  class CPort {
   public:
    virtual ~CPort();
    // Writes one block of frames frames into buffer.
    virtual void PullSamples(short* buffer, int frames) = 0;
  };

  CWaveMixer();
  virtual ~CWaveMixer();

  int Init(int maximumFrames, int channels);
  void Free();
  // Appends the port unless it is already there; 1 either way (0 only when
  // the port list cannot grow).
  int AddPort(CPort* port);
  // -1 (out untouched) when frames exceeds the maximum; else the number of
  // ports, with the mixed block in out.
  int Mix(short* out, int frames);

  CWaveMixer(const CWaveMixer&) = delete;
  CWaveMixer& operator=(const CWaveMixer&) = delete;

 private:
  CPort** m_ports;
  int m_portCount;
  int m_portCapacity;
  int m_maximumFrames;
  int m_channels;
  int* m_accumulator;
};

// Intrusive list node: linked in front of the list's head on construction,
// unlinked on destruction.
class CVoIPListItem {
 public:
  explicit CVoIPListItem(CVoIPListItem** head);
  virtual ~CVoIPListItem();

  CVoIPListItem* m_previous;
  CVoIPListItem* m_next;
  CVoIPListItem** m_head;

  CVoIPListItem(const CVoIPListItem&) = delete;
  CVoIPListItem& operator=(const CVoIPListItem&) = delete;
};

// A mixer input that pulls from a source; the source is borrowed.
class CWaveMixerItem : public CWaveMixer::CPort, public CVoIPListItem {
 public:
  CWaveMixerItem(CVoIPListItem** head, IVoIPSource* source);
  void PullSamples(short* buffer, int frames) override;

 private:
  IVoIPSource* m_source;
};

class CActiveWaveMixerModule : public CTimedTask {
 public:
  CActiveWaveMixerModule(int sampleRate, int channels, int framesPerTick);
  // Stops the worker when it still runs, then deletes every input.
  ~CActiveWaveMixerModule() override;

  int AddInput(IVoIPSource* source, CWaveMixerItem** item);
  // NULL detaches; once this returns, the old sink is no longer called.
  void SetSink(IVoIPSink* sink);
  int Start();
  void Stop();

  // Whether construction allocated everything.
  int IsReady() const { return m_ready; }

 protected:
  int OnTimedTask() override;

 private:
  CVoIPCritSec m_sinkLock;
  IVoIPSink* m_sink;
  int m_blockBytes;
  int m_framesPerTick;
  int m_sampleRate;
  CVoIPCritSec m_mixerLock;
  CWaveMixer m_mixer;
  short* m_block;
  CVoIPCritSec m_itemLock;
  CVoIPListItem* m_items;
  int m_ready;
};

int CreateActiveWaveMixerModule(int sampleRate, int channels, int framesPerTick, CActiveWaveMixerModule** module);
