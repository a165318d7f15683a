// Implementations of the connector modules.
#pragma once

#include <vector>

#include "BaseModules.h"

// Serves as its own sink: GetSink returns this object, so that pointer dies with Destroy.
class CSinkConnectorModule : public ISinkConnectorModule, public IVoIPSink {
 public:
  CSinkConnectorModule() = default;
  virtual ~CSinkConnectorModule() = default;

  void Destroy() override;
  IVoIPSink* GetSink() override;
  void AddSink(IVoIPSink* sink) override;
  int RemoveSink(IVoIPSink* sink) override;

  void OnData(const void* data, int length, const void* info, int infoSize) override;

 private:
  CVoIPCritSec m_lock;
  // Borrowed pointers, never deleted here; a sink must be removed before it is destroyed.
  std::vector<IVoIPSink*> m_sinks;
};

class CSourceConnectorModule : public ISourceConnectorModule, public IVoIPSource {
 public:
  CSourceConnectorModule() = default;
  virtual ~CSourceConnectorModule() = default;

  void Destroy() override;
  void SetSource(IVoIPSource* source) override;
  IVoIPSource* GetSource() override;
  void AddSink(IVoIPSink* sink) override;
  int RemoveSink(IVoIPSink* sink) override;

  void Pull(void* buffer, int* length, void* info, int* infoSize) override;

 private:
  // Holds the sink list under its own lock, separate from m_lock, which covers m_source.
  CSinkConnectorModule m_fanOut;
  CVoIPCritSec m_lock;
  // Not owned; null means unbound, and Pull then delivers an empty block.
  IVoIPSource* m_source = nullptr;
};
