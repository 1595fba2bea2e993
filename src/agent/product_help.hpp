// The product help catalogue: twelve constant topics on using the Kavra application,
// served by the two help tools without asking the daemon.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "json/value.hpp"

namespace kavra::agent {

struct ProductHelpSection {
    std::string_view title;
    std::string_view body;
};

// A view of constant data: copying a topic copies references, never the texts.
struct ProductHelpTopic {
    std::string_view id;
    std::string_view title;
    std::string_view description;
    std::span<const std::string_view> keywords;
    std::span<const ProductHelpSection> sections;
    std::span<const std::string_view> suggested_assistant_checks;
    std::span<const std::string_view> related_topic_ids;
};

struct ProductHelpTopicSummary {
    std::string_view id;
    std::string_view title;
    std::string_view description;
    std::span<const std::string_view> keywords;
};

// The twelve topics in catalogue order, "overview" first.
std::vector<ProductHelpTopicSummary> list_product_help_topics();

// The topic whose id equals `id` byte for byte (no trimming, no case folding).
std::optional<ProductHelpTopic> get_product_help_topic(std::string_view id);

// {"description","id","keywords","relatedTopicIds","sections":[{"body","title"}],
//  "suggestedAssistantChecks","title"}
kavra::json::Value help_topic_json(const ProductHelpTopic& topic);
// {"description","id","keywords","title"}
kavra::json::Value help_topic_summary_json(const ProductHelpTopicSummary& summary);

}  // namespace kavra::agent
