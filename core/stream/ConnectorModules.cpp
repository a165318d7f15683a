/*
 * Passes media blocks on to lists of sinks. The sink connector repeats each OnData call to its
 * sinks in the order they were added; the source connector pulls from its bound source and then
 * shows the block to an inner sink connector. Locks guard the lists and the source pointer against
 * changes during a call.
 */
#include "ConnectorModules.h"

#include <algorithm>
#include <new>

int ISinkConnectorModule::Create(ISinkConnectorModule*& module) {
  module = new (std::nothrow) CSinkConnectorModule();
  return module ? 1 : 0;
}

int ISourceConnectorModule::Create(ISourceConnectorModule*& module) {
  module = new (std::nothrow) CSourceConnectorModule();
  return module ? 1 : 0;
}

void CSinkConnectorModule::Destroy() { delete this; }
IVoIPSink* CSinkConnectorModule::GetSink() { return this; }

void CSinkConnectorModule::AddSink(IVoIPSink* sink) {
  if (!sink) return;
  CVoIPAutoLock lock(&m_lock);
  m_sinks.push_back(sink);
}

int CSinkConnectorModule::RemoveSink(IVoIPSink* sink) {
  CVoIPAutoLock lock(&m_lock);
  auto it = std::find(m_sinks.begin(), m_sinks.end(), sink);
  if (it == m_sinks.end()) return 0;
  // Erases one entry only, so a sink added twice still gets each block once.
  m_sinks.erase(it);
  return 1;
}

void CSinkConnectorModule::OnData(const void* data, int length, const void* info, int infoSize) {
  CVoIPAutoLock lock(&m_lock);
  // The lock is held throughout, so a slow sink delays AddSink and RemoveSink on other threads.
  for (IVoIPSink* sink : m_sinks) sink->OnData(data, length, info, infoSize);
}

void CSourceConnectorModule::Destroy() { delete this; }

void CSourceConnectorModule::SetSource(IVoIPSource* source) {
  CVoIPAutoLock lock(&m_lock);
  m_source = source;
}

IVoIPSource* CSourceConnectorModule::GetSource() { return this; }
void CSourceConnectorModule::AddSink(IVoIPSink* sink) { m_fanOut.AddSink(sink); }
int CSourceConnectorModule::RemoveSink(IVoIPSink* sink) { return m_fanOut.RemoveSink(sink); }

void CSourceConnectorModule::Pull(void* buffer, int* length, void* info, int* infoSize) {
  {
    CVoIPAutoLock lock(&m_lock);
    if (!m_source) {
      // Nothing bound: an empty block, and nothing to show the sinks.
      if (length) *length = 0;
      if (infoSize) *infoSize = 0;
      return;
    }
    m_source->Pull(buffer, length, info, infoSize);
  }
  // Runs after m_lock is released, so the sinks are called under the fan-out's lock alone.
  m_fanOut.OnData(buffer, *length, info, infoSize ? *infoSize : 0);
}
