// Connector modules: a sink that copies every call to a list of sinks, and a
// source that shows every pulled block to a list of sinks as well.
#pragma once

#include "VoIPFramework.h"

class ISinkConnectorModule {
 public:
  virtual void Destroy() = 0;
  virtual IVoIPSink* GetSink() = 0;
  virtual void AddSink(IVoIPSink* sink) = 0;
  virtual int RemoveSink(IVoIPSink* sink) = 0;

  static int Create(ISinkConnectorModule*& module);
};

class ISourceConnectorModule {
 public:
  virtual void Destroy() = 0;
  virtual void SetSource(IVoIPSource* source) = 0;
  virtual IVoIPSource* GetSource() = 0;
  virtual void AddSink(IVoIPSink* sink) = 0;
  virtual int RemoveSink(IVoIPSink* sink) = 0;

  static int Create(ISourceConnectorModule*& module);
};
